/* FX Composer style: a STANDARDSGLOBAL, UI annotations and a string parameter. */
float Script : STANDARDSGLOBAL < string UIWidget = "none"; string ScriptClass = "scene"; string ScriptOrder = "postprocess"; > = 0.8;
shared float Brightness < string UIWidget = "slider"; float UIMin = -1.0; float UIMax = 1.0; float UIStep = 0.01; > = 0.25;
string Notes = "not a shader parameter";
half4 Sepia[2] = { half4(0.393, 0.769, 0.189, 0), half4(0.349, 0.686, 0.168, 0) };
sampler2D Scene;
float4 Tone(float2 t : TEXCOORD0) : COLOR
{
    float4 c = tex2D(Scene, t);
    return float4(dot(c.rgb, Sepia[0].rgb), dot(c.rgb, Sepia[1].rgb), c.b, c.a) + Brightness;
}
technique Main < string Script = "Pass=p0;"; > { pass p0 < string Script = "Draw=Buffer;"; > { PixelShader = compile ps_2_0 Tone(); ZEnable = FALSE; } }
