// Ripples that swell with the kick: the picture is pushed sideways by a sine
// of its height, scaled by WAVE (the level) and the Amount slider, and the
// red and blue channels drift apart with the bass band (WAVEFREQ1) and the
// Split slider.
float Time : TIME;
float Alpha : ALPHA;
float Level : WAVE;
float Bass : WAVEFREQ1;
float Amount : VAR1;
float Split : VAR2;
sampler2D Source : register(s0) = sampler_state
{
    MinFilter = Linear; MagFilter = Linear; AddressU = Mirror; AddressV = Mirror;
};

float4 Warp(float2 uv : TEXCOORD0) : COLOR
{
    float swell = Amount * Level;
    float2 shift = float2(sin(uv.y * 24.0 + Time * 5.0), cos(uv.x * 18.0 + Time * 3.0) * 0.5)
                   * swell * 0.035;
    float2 split = float2(Split * Bass * 0.02, 0.0);
    float4 c = tex2D(Source, uv + shift);
    c.r = tex2D(Source, uv + shift + split).r;
    c.b = tex2D(Source, uv + shift - split).b;
    c.rgb *= 1.0 + 0.35 * swell;
    return float4(c.rgb, c.a * Alpha);
}

technique WaveWarp
{
    pass P0
    {
        PixelShader = compile ps_2_0 Warp();
        ZEnable = false;
        CullMode = None;
    }
}
