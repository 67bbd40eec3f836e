// Vertex plus pixel shader pair with matrices (row vectors, mul(p, M)).
float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4x4 World : WORLD;
float3 LightDir : DIRECTION = {0, 0, -1};
struct VS_OUTPUT { float4 Pos : POSITION; float3 Normal : TEXCOORD0; float4 Diffuse : COLOR0; };
VS_OUTPUT VS(float4 Pos : POSITION, float3 Normal : NORMAL, float4 Col : COLOR0)
{
    VS_OUTPUT o;
    o.Pos = mul(Pos, WorldViewProjection);
    o.Normal = normalize(mul(Normal, (float3x3)World));
    o.Diffuse = Col;
    return o;
}
float4 PS(VS_OUTPUT i) : COLOR { return i.Diffuse * saturate(dot(i.Normal, -LightDir)); }
technique Lit
{
    pass P0
    {
        VertexShader = compile vs_1_1 VS();
        PixelShader  = compile ps_2_0 PS();
        ZEnable = true; ZWriteEnable = true; CullMode = CCW;
    }
}
