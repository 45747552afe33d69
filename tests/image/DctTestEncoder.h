#pragma once
// A small sequential DCT JPEG writer for the decoder tests: 8- or 12-bit
// precision, any sampling factors, one interleaved scan or one scan per
// component, restart intervals, one uniform quantisation step per component
// (8- or 16-bit tables), and Huffman tables of fixed code lengths (every DC
// category 5 bits, every AC symbol 8 bits), so that any coefficient fits.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kalep_image_test {

struct DctComponent {
    int h = 1;
    int v = 1;
    int step = 1;
    // Samples at the component's own size: ceil(columns * h / hmax) by
    // ceil(rows * v / vmax), row by row.
    std::vector<std::uint16_t> samples;
};

struct DctStream {
    int precision = 12;
    int rows = 0;
    int columns = 0;
    std::vector<DctComponent> components;
    bool interleaved = true;
    int restartInterval = 0;
    bool wideTables = false;   // 16-bit quantisation entries
    int adobeTransform = -1;   // an Adobe marker with this transform, or none
};

class DctTestWriter {
public:
    static std::vector<std::uint8_t> write(const DctStream& stream) { return DctTestWriter(stream).run(); }

    // A component's own size in a stream of these sampling factors.
    static int componentSize(int size, int factor, int largest) { return (size * factor + largest - 1) / largest; }

private:
    explicit DctTestWriter(const DctStream& stream) : s(stream) {
        for (const DctComponent& c : s.components) {
            hmax = std::max(hmax, c.h);
            vmax = std::max(vmax, c.v);
        }
    }

    std::vector<std::uint8_t> run() {
        marker(0xD8);
        if (s.adobeTransform >= 0) {
            marker(0xEE);
            word(14);
            for (char c : std::string("Adobe")) out.push_back(static_cast<std::uint8_t>(c));
            word(100);
            word(0);
            word(0);
            out.push_back(static_cast<std::uint8_t>(s.adobeTransform));
        }
        for (std::size_t i = 0; i < s.components.size(); ++i) {
            marker(0xDB);
            word(2 + 1 + 64 * (s.wideTables ? 2 : 1));
            out.push_back(static_cast<std::uint8_t>((s.wideTables ? 0x10 : 0) | i));
            for (int k = 0; k < 64; ++k) {
                if (s.wideTables) out.push_back(static_cast<std::uint8_t>(s.components[i].step >> 8));
                out.push_back(static_cast<std::uint8_t>(s.components[i].step));
            }
        }
        marker(s.precision == 8 ? 0xC0 : 0xC1);
        word(8 + 3 * s.components.size());
        out.push_back(static_cast<std::uint8_t>(s.precision));
        word(static_cast<std::size_t>(s.rows));
        word(static_cast<std::size_t>(s.columns));
        out.push_back(static_cast<std::uint8_t>(s.components.size()));
        for (std::size_t i = 0; i < s.components.size(); ++i) {
            out.push_back(static_cast<std::uint8_t>(i + 1));
            out.push_back(static_cast<std::uint8_t>((s.components[i].h << 4) | s.components[i].v));
            out.push_back(static_cast<std::uint8_t>(i));
        }
        // DC: categories 0-15, 5 bits each; AC: EOB, ZRL and every run/size, 8 bits each.
        marker(0xC4);
        std::vector<std::uint8_t> ac = {0x00, 0xF0};
        for (int r = 0; r < 16; ++r)
            for (int z = 1; z < 16; ++z) ac.push_back(static_cast<std::uint8_t>((r << 4) | z));
        word(2 + 17 + 16 + 17 + ac.size());
        out.push_back(0x00);
        for (int l = 1; l <= 16; ++l) out.push_back(l == 5 ? 16 : 0);
        for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(i));
        out.push_back(0x10);
        for (int l = 1; l <= 16; ++l) out.push_back(l == 8 ? static_cast<std::uint8_t>(ac.size()) : 0);
        out.insert(out.end(), ac.begin(), ac.end());
        for (std::size_t i = 0; i < ac.size(); ++i) acCode[ac[i]] = static_cast<int>(i);
        if (s.restartInterval != 0) {
            marker(0xDD);
            word(4);
            word(static_cast<std::size_t>(s.restartInterval));
        }
        if (s.interleaved && s.components.size() > 1) {
            std::vector<std::size_t> all;
            for (std::size_t i = 0; i < s.components.size(); ++i) all.push_back(i);
            scan(all);
        } else {
            for (std::size_t i = 0; i < s.components.size(); ++i) scan({i});
        }
        marker(0xD9);
        return out;
    }

    void marker(int code) {
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(code));
    }
    void word(std::size_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte = (byte << 1) | ((value >> i) & 1);
            if (++bits == 8) {
                out.push_back(static_cast<std::uint8_t>(byte));
                if (byte == 0xFF) out.push_back(0);
                byte = 0;
                bits = 0;
            }
        }
    }
    void flushBits() {
        while (bits != 0) put(1, 1);
    }
    static int category(int value) {
        int magnitude = value < 0 ? -value : value;
        int n = 0;
        while (magnitude != 0) {
            ++n;
            magnitude >>= 1;
        }
        return n;
    }
    void putValue(int value, int size) {
        if (size != 0) put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1), size);
    }

    void scan(const std::vector<std::size_t>& members) {
        marker(0xDA);
        word(6 + 2 * members.size());
        out.push_back(static_cast<std::uint8_t>(members.size()));
        for (std::size_t i : members) {
            out.push_back(static_cast<std::uint8_t>(i + 1));
            out.push_back(0x00);
        }
        out.push_back(0);
        out.push_back(63);
        out.push_back(0);
        const bool one = members.size() == 1;
        const DctComponent& first = s.components[members[0]];
        const int firstWidth = componentSize(s.columns, first.h, hmax);
        const int firstHeight = componentSize(s.rows, first.v, vmax);
        const int mcuColumns = one ? (firstWidth + 7) / 8 : (s.columns + 8 * hmax - 1) / (8 * hmax);
        const int mcuRows = one ? (firstHeight + 7) / 8 : (s.rows + 8 * vmax - 1) / (8 * vmax);
        std::vector<int> predictors(s.components.size(), 0);
        int count = 0;
        int restart = 0;
        for (int my = 0; my < mcuRows; ++my) {
            for (int mx = 0; mx < mcuColumns; ++mx) {
                if (s.restartInterval != 0 && count == s.restartInterval) {
                    flushBits();
                    marker(0xD0 + restart);
                    restart = (restart + 1) & 7;
                    count = 0;
                    std::fill(predictors.begin(), predictors.end(), 0);
                }
                ++count;
                for (std::size_t i : members) {
                    const DctComponent& c = s.components[i];
                    const int h = one ? 1 : c.h;
                    const int v = one ? 1 : c.v;
                    for (int by = 0; by < v; ++by)
                        for (int bx = 0; bx < h; ++bx) block(c, (mx * h + bx) * 8, (my * v + by) * 8, predictors[i]);
                }
            }
        }
        flushBits();
    }

    void block(const DctComponent& c, int x0, int y0, int& predictor) {
        const int width = componentSize(s.columns, c.h, hmax);
        const int height = componentSize(s.rows, c.v, vmax);
        const double pi = std::acos(-1.0);
        double samples[8][8];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const int sx = std::min(x0 + x, width - 1);
                const int sy = std::min(y0 + y, height - 1);
                samples[y][x] = c.samples[static_cast<std::size_t>(sy * width + sx)] - (1 << (s.precision - 1));
            }
        int zz[64];
        int k = 0;
        for (int sum = 0; sum < 15; ++sum) {
            const int low = std::max(0, sum - 7);
            const int high = std::min(sum, 7);
            for (int i = 0; i <= high - low; ++i) {
                const int v = sum % 2 == 0 ? high - i : low + i;
                const int u = sum - v;
                double f = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        f += samples[y][x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                f *= (u == 0 ? 1 / std::sqrt(2.0) : 1.0) * (v == 0 ? 1 / std::sqrt(2.0) : 1.0) / 4;
                zz[k++] = static_cast<int>(std::lround(f / c.step));
            }
        }
        const int difference = zz[0] - predictor;
        predictor = zz[0];
        const int dcSize = category(difference);
        put(static_cast<std::uint32_t>(dcSize), 5);
        putValue(difference, dcSize);
        int run = 0;
        for (int i = 1; i < 64; ++i) {
            if (zz[i] == 0) {
                ++run;
                continue;
            }
            while (run > 15) {
                put(static_cast<std::uint32_t>(acCode[0xF0]), 8);
                run -= 16;
            }
            const int size = category(zz[i]);
            put(static_cast<std::uint32_t>(acCode[(run << 4) | size]), 8);
            putValue(zz[i], size);
            run = 0;
        }
        if (run > 0) put(static_cast<std::uint32_t>(acCode[0x00]), 8);
    }

    const DctStream& s;
    int hmax = 1;
    int vmax = 1;
    std::vector<std::uint8_t> out;
    int acCode[256] = {};
    std::uint32_t byte = 0;
    int bits = 0;
};

}  // namespace kalep_image_test
