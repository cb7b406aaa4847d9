#version 450
// Stretches the reduced-size rendering over the window with linear filtering.
layout(set = 0, binding = 0) uniform texture2D tex;
layout(set = 0, binding = 1) uniform sampler samp;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() { outColor = textureLod(sampler2D(tex, samp), uv, 0.0); }
