#include "photos.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Bench;

namespace {
constexpr int JpegQuality = PhotoQuality;

struct Rng
{
    quint64 state;
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    float unit() { return float(next() >> 8) / float(1 << 24); }
};

struct Shape
{
    bool disc;
    int x0, y0, x1, y1; // the bounding box; a disc is inscribed in it
    int r, g, b;
};

quint8 clampByte(int value)
{
    return quint8(std::clamp(value, 0, 255));
}

} // namespace

void Bench::jpegErrorExit(j_common_ptr info)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// A photograph-like picture: a sky-to-ground gradient with slow waves, hard-edged shapes over it
// and sensor noise, so that the encoder has real detail to spend its bits on.
bool Bench::writePhoto(const std::string &path, int index, int width, int height)
{
    Rng rng{quint64(index + 1) * 0x9e3779b97f4a7c15ULL};
    const int top[3] = {int(rng.next() % 120) + 80, int(rng.next() % 120) + 100, int(rng.next() % 100) + 150};
    const int bottom[3] = {int(rng.next() % 100) + 40, int(rng.next() % 90) + 50, int(rng.next() % 60) + 20};
    std::vector<float> waveX(width);
    std::vector<float> waveY(height);
    const float fx = 2.0f + rng.unit() * 6.0f;
    const float fy = 1.5f + rng.unit() * 5.0f;
    const float phase = rng.unit() * 6.28f;
    for (int x = 0; x < width; ++x) {
        waveX[size_t(x)] = 18.0f * std::sin(float(x) / width * fx * 6.2832f + phase);
    }
    for (int y = 0; y < height; ++y) {
        waveY[size_t(y)] = 14.0f * std::sin(float(y) / height * fy * 6.2832f);
    }
    std::vector<Shape> shapes(size_t(12 + rng.next() % 12));
    for (Shape &shape : shapes) {
        shape.disc = rng.next() % 2;
        const int w = 100 + int(rng.next() % 900);
        const int h = 100 + int(rng.next() % 700);
        shape.x0 = int(rng.next() % width) - w / 2;
        shape.y0 = int(rng.next() % height) - h / 2;
        shape.x1 = shape.x0 + w;
        shape.y1 = shape.y0 + h;
        shape.r = int(rng.next() % 256);
        shape.g = int(rng.next() % 256);
        shape.b = int(rng.next() % 256);
    }

    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    jpeg_compress_struct info = {};
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    if (setjmp(error.jump)) {
        std::fprintf(stderr, "bench: %s: %s\n", path.c_str(), error.message);
        jpeg_destroy_compress(&info);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, JpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<quint8> row(size_t(width) * 3);
    std::vector<const Shape *> crossing;
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        const float t = float(y) / height;
        int base[3];
        for (int c = 0; c < 3; ++c) {
            base[c] = int(float(top[c]) * (1.0f - t) + float(bottom[c]) * t + waveY[size_t(y)]);
        }
        crossing.clear();
        for (const Shape &shape : shapes) {
            if (y >= shape.y0 && y < shape.y1) {
                crossing.push_back(&shape);
            }
        }
        quint8 *out = row.data();
        for (int x = 0; x < width; ++x) {
            const int wave = int(waveX[size_t(x)]);
            int r = base[0] + wave + x / 64;
            int g = base[1] + wave / 2;
            int b = base[2] - wave / 2 + x / 96;
            for (const Shape *shape : crossing) {
                if (x < shape->x0 || x >= shape->x1) {
                    continue;
                }
                bool inside = true;
                if (shape->disc) {
                    const float cx = float(shape->x0 + shape->x1) / 2;
                    const float cy = float(shape->y0 + shape->y1) / 2;
                    const float dx = (float(x) - cx) / (float(shape->x1 - shape->x0) / 2);
                    const float dy = (float(y) - cy) / (float(shape->y1 - shape->y0) / 2);
                    inside = dx * dx + dy * dy <= 1.0f;
                }
                if (inside) {
                    // shaded across the shape, as lit objects are
                    const int shade = (x - shape->x0) * 40 / std::max(1, shape->x1 - shape->x0);
                    r = shape->r - shade;
                    g = shape->g - shade;
                    b = shape->b - shade;
                }
            }
            const quint32 noise = rng.next();
            const int luma = int(noise & 15) - 8;
            const int chroma = int((noise >> 4) & 7) - 4;
            out[0] = clampByte(r + luma + chroma);
            out[1] = clampByte(g + luma);
            out[2] = clampByte(b + luma - chroma);
            out += 3;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}
