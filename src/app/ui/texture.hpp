#pragma once
// Artwork textures: decoded RGBA pixels become OpenGL textures on the GUI thread.
#include <imgui.h>

#include "image_cache/async_image_cache.hpp"

namespace corvella::ui {

// Linear filtering, clamped edges, no mipmaps; the texture is deleted with its last handle (which
// must go on the GUI thread with the GL context current). Null when GL refuses the texture.
TextureHandle upload_rgba_texture(const DecodedImage& image, const std::string& url);

// The size in pixels of a place `size` logical points large on this display (the size artwork is
// asked for at, AsyncImageCache::get_or_load).
DecodeTarget pixel_size(ImVec2 size);

}  // namespace corvella::ui
