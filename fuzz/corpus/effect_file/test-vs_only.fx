// Vertex shader with fixed-function pixel processing.
float4x4 VIEWPROJECTION;
float Time : TIME;
float WaveAmount : WAVE;
struct VOUT { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD0; };
VOUT Wobble(float4 p : POSITION, float4 c : COLOR0, float2 t : TEXCOORD0)
{
    VOUT o;
    p.y += sin(p.x * 4 + Time) * WaveAmount;
    o.p = mul(p, VIEWPROJECTION);
    o.c = c; o.t = t;
    return o;
}
technique T { pass P { VertexShader = compile vs_1_1 Wobble(); ColorOp[0] = Modulate; } }
