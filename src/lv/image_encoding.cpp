#include "lv/image_encoding.hpp"

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <string>

namespace lv {
namespace {

void require_8bit(const cv::Mat& image, const char* format) {
    const int channels = image.channels();
    if (image.empty() || image.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4)) {
        throw ImageEncodingError(std::string("The image could not be encoded as ") + format +
                                 ": it must be 8-bit grey, BGR or BGRA");
    }
}

// What libpng's callbacks share; plain data, as it is used across libpng's longjmp.
struct PngSink {
    std::vector<unsigned char>* bytes;
    bool out_of_memory = false;
    char error[128] = {};
};

void append_to_sink(png_structp png, png_bytep data, png_size_t length) {
    auto& sink = *static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink.bytes->insert(sink.bytes->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        sink.out_of_memory = true;
    }
    if (sink.out_of_memory) png_error(png, "out of memory");
}

void flush_nothing(png_structp) {}

void keep_error(png_structp png, png_const_charp message) {
    auto& sink = *static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink.error, sizeof sink.error, "%s", message);
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// libpng leaves by longjmp when it fails, so this frame holds nothing with a destructor.
bool write_png(png_structp png, png_infop info, const cv::Mat& image, int level, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    const int colour_type = image.channels() == 1   ? PNG_COLOR_TYPE_GRAY
                            : image.channels() == 3 ? PNG_COLOR_TYPE_RGB
                                                    : PNG_COLOR_TYPE_RGBA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols),
                 static_cast<png_uint_32>(image.rows), 8, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

}  // namespace

std::vector<unsigned char> encode_png(const cv::Mat& image, int level) {
    require_8bit(image, "PNG");
    std::vector<unsigned char> bytes;
    PngSink sink{&bytes};
    struct WriteStruct {
        png_structp png = nullptr;
        png_infop info = nullptr;
        ~WriteStruct() { png_destroy_write_struct(&png, &info); }
    } writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, keep_error, ignore_warning);
    if (writer.png) writer.info = png_create_info_struct(writer.png);
    if (!writer.info)
        throw ImageEncodingError("The image could not be encoded as PNG: out of memory");
    png_set_write_fn(writer.png, &sink, append_to_sink, flush_nothing);

    std::vector<png_bytep> rows(static_cast<std::size_t>(image.rows));
    for (int y = 0; y < image.rows; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(image.ptr(y));
    if (!write_png(writer.png, writer.info, image, level, rows.data())) {
        throw ImageEncodingError(std::string("The image could not be encoded as PNG: ") +
                                 sink.error);
    }
    return bytes;
}

std::vector<unsigned char> encode_webp(const cv::Mat& image, float quality, int effort) {
    require_8bit(image, "WebP");
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality))
        throw ImageEncodingError("libwebp version mismatch");
    config.method = effort;
    if (!WebPValidateConfig(&config))
        throw ImageEncodingError("The WebP settings are out of range");

    cv::Mat colour = image;
    if (image.channels() == 1) cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = colour.cols;
    picture.height = colour.rows;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int stride = static_cast<int>(colour.step);
    const bool encoded =
        (colour.channels() == 4 ? WebPPictureImportBGRA(&picture, colour.ptr(), stride)
                                : WebPPictureImportBGR(&picture, colour.ptr(), stride)) &&
        WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    std::vector<unsigned char> bytes(writer.mem, writer.mem + (encoded ? writer.size : 0));
    WebPMemoryWriterClear(&writer);
    if (!encoded) throw ImageEncodingError("The image could not be encoded as WebP");
    return bytes;
}

}  // namespace lv
