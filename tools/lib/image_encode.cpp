#include "image_encode.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <memory>
#include <stdexcept>

namespace vantrel::tools::image_encode {

std::vector<std::uint8_t> jpeg_from_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                        std::uint32_t height, int quality) {
  if (rgb.size() < static_cast<std::size_t>(width) * height * 3) {
    throw std::runtime_error("jpeg_from_rgb: too few pixels");
  }
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) throw std::runtime_error("jpeg_from_rgb: no compressor");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                  TJPF_RGB, &out, &size, TJSAMP_420, quality, 0) != 0) {
    tjFree(out);
    throw std::runtime_error(std::string("jpeg_from_rgb: ") + tjGetErrorStr2(handle.get()));
  }
  std::vector<std::uint8_t> jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

std::vector<std::uint8_t> png_from_rgb(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                                       std::uint32_t height) {
  if (rgb.size() < static_cast<std::size_t>(width) * height * 3) {
    throw std::runtime_error("png_from_rgb: too few pixels");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("png_from_rgb: ") + image.message);
  }
  std::vector<std::uint8_t> png(size);
  if (png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr) == 0) {
    throw std::runtime_error(std::string("png_from_rgb: ") + image.message);
  }
  png.resize(size);
  return png;
}

}  // namespace vantrel::tools::image_encode
