// Something to draw into and read back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// A bitmap of 32-bit pixels, top row first, selected into a memory device context of its own while it lives.
class Canvas {
public:
    Canvas(int width, int height) : width{width}, height{height}, context{CreateCompatibleDC(nullptr)}
    {
        BITMAPINFO info{};
        info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                          .biWidth = width,
                          .biHeight = -height,
                          .biPlanes = 1,
                          .biBitCount = 32,
                          .biCompression = BI_RGB};
        bitmap = CreateDIBSection(context, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        previous = SelectObject(context, bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    ~Canvas()
    {
        SelectObject(context, previous);
        DeleteObject(bitmap);
        DeleteDC(context);
    }

    HDC dc() const { return context; }
    RECT area() const { return {0, 0, width, height}; }

    std::vector<std::uint32_t> pixels() const
    {
        GdiFlush();
        const auto* first = static_cast<const std::uint32_t*>(bits);
        return {first, first + static_cast<std::size_t>(width) * height};
    }

private:
    const int width;
    const int height;
    const HDC context;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    void* bits = nullptr;
};
