#pragma once
// Artwork textures: decoded RGBA pixels become OpenGL textures on the GUI thread.
#include "image_cache/async_image_cache.hpp"

namespace corvella::ui {

// Linear filtering, clamped edges, no mipmaps; the texture is deleted with its last handle (which
// must go on the GUI thread with the GL context current). Null when GL refuses the texture.
TextureHandle upload_rgba_texture(const DecodedImage& image, const std::string& url);

}  // namespace corvella::ui
