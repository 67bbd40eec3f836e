float4x4 WorldViewProj : WORLDVIEWPROJECTION;
float3 Eye : CAMERAPOSITION;
textureCUBE EnvMap < string SasResourceAddress = "sky.dds"; string ResourceType = "Cube"; >;
samplerCUBE EnvSampler = sampler_state { Texture = (EnvMap); MinFilter = LINEAR; MagFilter = LINEAR; AddressU = WRAP; AddressV = WRAP; AddressW = WRAP; };
void VSMain(float4 pos : POSITION, float : TEXCOORD0)
{
    oPos = mul(pos, WorldViewProj);
    oRefl = reflect(normalize(pos.xyz - Eye), n);
}
float4 PSMain(float3 r : TEXCOORD0) : COLOR { return texCUBE(EnvSampler, r); }
technique Env { pass P0 { VertexShader = compile vs_2_0 VSMain(); PixelShader = compile ps_2_0 PSMain(); } }
