// Pixel-shader-only post effect: invert with ALPHA and lower-case alpha.
float alpha;
sampler2D Source : register(s0);
float4 Invert(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(Source, uv);
    return float4(lerp(c.rgb, 1.0 - c.rgb, alpha), c.a);
}
technique Invert { pass P0 { PixelShader = compile ps_2_0 Invert(); } }
