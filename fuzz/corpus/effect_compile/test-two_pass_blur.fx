// Multi-pass technique whose passes pass uniform arguments.
float INVSCREENW;
float INVSCREENH;
texture SceneTex < string SasResourceAddress = "pattern.png"; >;
sampler2D SceneSampler = sampler_state
{
    Texture = <SceneTex>;
    MinFilter = Linear; MagFilter = Linear; MipFilter = None;
    AddressU = Clamp; AddressV = Clamp;
};
float4 Blur(float2 uv : TEXCOORD0, uniform float2 dir) : COLOR
{
    float2 step = dir * float2(INVSCREENW, INVSCREENH);
    float4 c = 0;
    for (int i = -2; i <= 2; i++) c += tex2D(SceneSampler, uv + step * i);
    return c / 5;
}
technique Blur2
{
    pass Horizontal { PixelShader = compile ps_2_0 Blur(float2(1, 0)); }
    pass Vertical
    {
        PixelShader = compile ps_2_0 Blur(float2(0, 1));
        AlphaBlendEnable = TRUE; SrcBlend = SRCALPHA; DestBlend = INVSRCALPHA;
    }
}
