// Row-vector matrices: mul(float4(1,0,0,0), M) is M's first row.
float4x4 M : VAR1;
float4 RowZero(float2 uv : TEXCOORD0) : COLOR { return mul(float4(1, 0, 0, 0), M); }
technique T { pass { PixelShader = compile ps_2_0 RowZero(); } }
