// Only the first technique runs; the second is never compiled for drawing.
sampler2D s0 : register(s0);
float4 Red(float2 uv : TEXCOORD0) : COLOR { return float4(1, 0, 0, 1); }
float4 Green(float2 uv : TEXCOORD0) : COLOR { return float4(0, 1, 0, 1); }
technique First < string Description = "runs"; > { pass { PixelShader = compile ps_2_0 Red(); } }
technique Second { pass { PixelShader = compile ps_3_0 Green(); } }
