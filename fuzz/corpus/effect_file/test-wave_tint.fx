float4 Colour : WAVE < string UIName = "Wave colour"; >;
float Time : TIME;
sampler Src;
float4 Tint(float2 t : TEXCOORD0) : COLOR0 { return tex2D(Src, t) * float4(Colour.xyz, 1) + 0.0 * Time; }
technique T { pass { VertexShader = NULL; PixelShader = compile ps_1_4 Tint(); } }
