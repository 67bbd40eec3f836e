// A float4 parameter bound to VAR1 takes VAR1..VAR4.
float4 Params : VAR1;
float4 Tweak(float2 uv : TEXCOORD0) : COLOR { return Params; }
technique T0 { pass P0 { PixelShader = compile ps_2_0 Tweak(); } }
