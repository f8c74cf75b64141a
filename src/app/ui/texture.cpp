/*
 * Uploads decoded pixels as an OpenGL texture owned by a shared handle, and converts logical sizes
 * to the pixel sizes to decode for. The upload puts back the texture binding it found, so it can
 * run between other GL work.
 */
#include "app/ui/texture.hpp"

#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>

namespace corvella::ui {

TextureHandle upload_rgba_texture(const DecodedImage& image, const std::string&) {
  // Widened before multiplying, so large sizes don't overflow int; a 2 by 3 image needs exactly 24
  // bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  // Empties the queue of earlier errors, so that the check after the upload reports this texture's
  // own.
  while (glGetError() != GL_NO_ERROR) {
  }
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  // Without mipmaps the default minifying filter leaves the texture incomplete (it samples black).
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are tightly packed, and at four bytes a pixel they meet the alignment of 4.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               image.rgba.data());
  bool failed = glGetError() != GL_NO_ERROR;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  if (failed) {
    glDeleteTextures(1, &name);
    return nullptr;
  }
  auto* texture = new Texture{static_cast<std::uintptr_t>(name), image.width, image.height};
  return TextureHandle(texture, [](const Texture* t) {
    auto n = static_cast<GLuint>(t->id);
    glDeleteTextures(1, &n);
    delete t;
  });
}

DecodeTarget pixel_size(ImVec2 size) {
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  auto pixels = [](float points, float factor) {
    // Rounds up: 33 points at scale 1.5 give 50 pixels. Scales below 1 count as 1.
    return static_cast<int>(std::ceil(std::clamp(points * std::max(factor, 1.0f), 0.0f, 16384.0f)));
  };
  return {pixels(size.x, scale.x), pixels(size.y, scale.y)};
}

}  // namespace corvella::ui
