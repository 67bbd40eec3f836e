// Kaleidoscope: the picture folded into 4, 6 or 8 mirrored wedges (the
// Segments combo box: 0, 1, 2) turning with the Spin slider, its zoom
// pumped by WAVE and its edge lit by the hats band (WAVEFREQ5).
float Time : TIME;
float Alpha : ALPHA;
float Level : WAVE;
float Hats : WAVEFREQ5;
float Segments : VAR3;
float Spin : VAR4;
sampler2D Source : register(s0) = sampler_state
{
    MinFilter = Linear; MagFilter = Linear; AddressU = Mirror; AddressV = Mirror;
};

static const float PI = 3.14159265;

float4 Fold(float2 uv : TEXCOORD0) : COLOR
{
    float2 p = (uv - 0.5) * float2(4.0 / 3.0, 1.0);
    float r = length(p);
    float a = atan2(p.y, p.x) + Time * Spin;
    float wedge = PI / (4.0 + 2.0 * floor(Segments + 0.5));
    a = abs(fmod(abs(a), 2.0 * wedge) - wedge);
    float zoom = 0.9 - 0.25 * Level;
    float2 q = float2(cos(a), sin(a)) * r * zoom + 0.5;
    float4 c = tex2D(Source, q);
    float edge = (1.0 - smoothstep(0.0, 0.02, wedge - a)) * Hats;
    c.rgb += edge * float3(0.6, 0.8, 1.0);
    return float4(c.rgb, c.a * Alpha);
}

technique Kaleido
{
    pass P0
    {
        PixelShader = compile ps_2_0 Fold();
        ZEnable = false;
        CullMode = None;
    }
}
