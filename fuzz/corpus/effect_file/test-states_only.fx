// Fixed-function pass with render, sampler and texture-stage states.
texture Tex0 < string SasResourceAddress = "pattern.png"; >;
technique FixedFunction
{
    pass P0
    {
        VertexShader = NULL;
        PixelShader = NULL;
        Texture[0] = <Tex0>;
        ColorOp[0] = Modulate; ColorArg1[0] = Texture; ColorArg2[0] = Diffuse;
        AlphaOp[0] = SelectArg1; AlphaArg1[0] = TFactor;
        MinFilter[0] = Point; AddressU[0] = Mirror;
        AlphaBlendEnable = true; SrcBlend = One; DestBlend = One; BlendOp = RevSubtract;
        TextureFactor = 0x80FFFFFF; CullMode = None; ZEnable = false;
        ColorWriteEnable = RED | GREEN | BLUE;
    }
}
