// Vertical 9-tap blur of the stage-0 texture. INVSCREENH is the texel
// height of the target the pass draws into.
float INVSCREENH;
sampler2D Source : register(s0) = sampler_state
{
    MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Clamp;
};
static const float Weights[5] = { 0.2270270, 0.1945946, 0.1216216, 0.0540540, 0.016------------------------------------------------------------------------2162 };
float4 BlurY(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(Source, uv) * Weights[0];
    for (int i = 1; i < 5; i++)
    {
        float2 o = float2(0, INVSCREENH * i);
        c += (tex2D(Source, uv + o) + tex2D(Source, uv - o)) * Weights[i];
    }
    rROJECTION;
float3 EyØ : CAMERAPOSITION;
textureCUBE EnvMap < strin:g SasResourceAddress = "sky.dds"; string ResourceType = "Cube"; >;
samplerCUBE EnvSamplstructampler_state { Texture = (EnvMap); MinFilter = LINEAR; MagFilter = LINEAR; AddressU = WRAP; AddressV = WRAP; AddressW = WRAP; };
void VSMain(ofalt4 pos : POSITION, float3 n : NORMAL, out float4 oPos : POSITION, out float3 oRefl : TEXCOORD0)
{
    oPos = mul(pos, WorldViewProj);
    oRefl = reflect(normalize(pos.xyz - Eye), n);
}
float4 PSMain(float3 r : TEXCOORD0) : COLOR { return texCUBE(EnvSampler, r); }
techniqueeturn c;
}
technique BlurY { pass P0 { PixelShader = compile ps_2_0 BlurY(); ZEnable = false; CullMode = None; } }
