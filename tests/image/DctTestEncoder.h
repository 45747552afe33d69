/*
 * Turns component samples into the bytes of a complete JPEG stream, in one call to
 * DctTestWriter::write. The writer puts out the headers and tables first, then transforms and
 * quantises each 8 x 8 block from the samples and codes it through one shared bit buffer. The
 * Huffman codes are built with their table, so that has to happen before the first scan. Markers
 * go straight to the output, so a scan must first write out a pending end-of-band run and then
 * fill up the last byte.
 */
#pragma once
// A small DCT JPEG writer for the decoder tests: 8- or 12-bit precision, any
// sampling factors, one interleaved scan or one scan per component, or a
// progressive frame of the scans asked for (spectral bands, successive
// approximation, end-of-band runs), restart intervals, one uniform
// quantisation step per component (8- or 16-bit tables), and Huffman tables
// of fixed code lengths (every DC category 5 bits, every AC symbol 8 bits,
// 9 in a progressive frame, which has end-of-band runs too), so that any
// coefficient fits.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

namespace kalep_image_test {

struct DctComponent {
    int h = 1;
    int v = 1;
    // Divides every coefficient, so it must not be zero. Without wideTables only its low byte is
    // written, so it must then stay below 256.
    int step = 1;
    // Samples at the component's own size: ceil(columns * h / hmax) by
    // ceil(rows * v / vmax), row by row.
    std::vector<std::uint16_t> samples;
};

// One scan of a progressive frame: components (indices), the band
// start..end and the bits high (0: first scan) and low.
struct DctScan {
    std::vector<int> components;
    // A scan that starts at 0 codes the DC coefficient alone, whatever end says; AC bands start at
    // 1 or later.
    int start = 0;
    int end = 0;
    // Zero for a first scan. A refining scan sends one more bit for each value, so high must be
    // low + 1.
    int high = 0;
    int low = 0;
};

struct DctStream {
    int precision = 12;
    int rows = 0;
    int columns = 0;
    std::vector<DctComponent> components;
    // Matters only for a sequential frame of several components; a progressive frame takes its
    // grouping from its scans.
    bool interleaved = true;
    // Counted in MCUs, not blocks; 0 writes neither the interval segment nor restart markers.
    int restartInterval = 0;
    bool wideTables = false;   // 16-bit quantisation entries
    int adobeTransform = -1;   // an Adobe marker with this transform, or none
    std::vector<DctScan> progressive;  // not empty: a progressive frame of these scans
};

// One object writes one stream: the output, the code tables and the bit buffer build up in it,
// which is why the constructor is private and write uses a temporary.
class DctTestWriter {
public:
    static std::vector<std::uint8_t> write(const DctStream& stream) { return DctTestWriter(stream).run(); }

    // A component's own size in a stream of these sampling factors.
    static int componentSize(int size, int factor, int largest) { return (size * factor + largest - 1) / largest; }

private:
    // The largest factors set the size of an interleaved MCU, 8 * hmax by 8 * vmax samples, and
    // the scale of each component's own size.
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
            // The length counts itself: 2 + 5 letters + three words of 2 + 1 transform byte = 14.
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
            // The high half marks 16-bit entries and the low half is the table number. Each
            // component has its own table, numbered by its index.
            out.push_back(static_cast<std::uint8_t>((s.wideTables ? 0x10 : 0) | i));
            for (int k = 0; k < 64; ++k) {
                if (s.wideTables) out.push_back(static_cast<std::uint8_t>(s.components[i].step >> 8));
                out.push_back(static_cast<std::uint8_t>(s.components[i].step));
            }
        }
        const bool progressive = !s.progressive.empty();
        // Progressive, baseline for 8-bit samples, or extended sequential for the deeper ones.
        marker(progressive ? 0xC2 : s.precision == 8 ? 0xC0 : 0xC1);
        word(8 + 3 * s.components.size());
        out.push_back(static_cast<std::uint8_t>(s.precision));
        word(static_cast<std::size_t>(s.rows));
        word(static_cast<std::size_t>(s.columns));
        out.push_back(static_cast<std::uint8_t>(s.components.size()));
        for (std::size_t i = 0; i < s.components.size(); ++i) {
            // Component identifiers count from 1 and table numbers from 0; the scan headers use
            // the same i + 1.
            out.push_back(static_cast<std::uint8_t>(i + 1));
            out.push_back(static_cast<std::uint8_t>((s.components[i].h << 4) | s.components[i].v));
            out.push_back(static_cast<std::uint8_t>(i));
        }
        // DC: categories 0-15, 5 bits each; AC: EOB, ZRL and every run/size, 8 bits each
        // (and every end-of-band run, all 9 bits, in a progressive frame).
        marker(0xC4);
        // The order of this list fixes the codes. It has 2 + 240 = 242 symbols, and 14 end-of-band
        // runs make it 256 in a progressive frame; those stop at 14 because 0xF0 is already the
        // run of 16 zeros.
        std::vector<std::uint8_t> ac = {0x00, 0xF0};
        if (progressive)
            for (int r = 1; r < 15; ++r) ac.push_back(static_cast<std::uint8_t>(r << 4));
        for (int r = 0; r < 16; ++r)
            for (int z = 1; z < 16; ++z) ac.push_back(static_cast<std::uint8_t>((r << 4) | z));
        acBits = progressive ? 9 : 8;
        // One segment holds both tables: 2 for the length, 17 + 16 for DC and 17 plus the symbols
        // for AC.
        word(2 + 17 + 16 + 17 + ac.size());
        out.push_back(0x00);
        for (int l = 1; l <= 16; ++l) out.push_back(l == 5 ? 16 : 0);
        // With 16 symbols in rising order at one length, the code of a category is the category
        // itself. The block coders therefore write it directly as 5 bits.
        for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(i));
        out.push_back(0x10);
        // A progressive frame's 256 symbols: 255 of 9 bits, the last of 10.
        const std::size_t shortCodes = std::min<std::size_t>(ac.size(), 255);
        for (int l = 1; l <= 16; ++l)
            out.push_back(l == acBits ? static_cast<std::uint8_t>(shortCodes)
                                      : l == acBits + 1 ? static_cast<std::uint8_t>(ac.size() - shortCodes) : 0);
        out.insert(out.end(), ac.begin(), ac.end());
        // Canonical codes: symbols of one length are numbered in order, and the first of the next
        // length is the following number doubled. For symbol 255 that is (254 + 1) * 2 = 510, in
        // 10 bits.
        for (std::size_t i = 0; i < ac.size(); ++i) {
            acCode[ac[i]] = i < shortCodes ? static_cast<int>(i) : static_cast<int>(2 * i);
            acLength[ac[i]] = i < shortCodes ? acBits : acBits + 1;
        }
        if (s.restartInterval != 0) {
            marker(0xDD);
            word(4);
            word(static_cast<std::size_t>(s.restartInterval));
        }
        if (progressive) {
            for (const DctScan& scan : s.progressive) progressiveScan(scan);
        } else if (s.interleaved && s.components.size() > 1) {
            std::vector<std::size_t> all;
            for (std::size_t i = 0; i < s.components.size(); ++i) all.push_back(i);
            scan(all);
        } else {
            for (std::size_t i = 0; i < s.components.size(); ++i) scan({i});
        }
        marker(0xD9);
        return out;
    }

    // Writes past the bit buffer, so no bits may be pending when a marker follows coded data.
    void marker(int code) {
        out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>(code));
    }
    void word(std::size_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    // Sends the count low bits of value, highest first. The unfinished byte stays in the members
    // between calls.
    void put(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte = (byte << 1) | ((value >> i) & 1);
            if (++bits == 8) {
                out.push_back(static_cast<std::uint8_t>(byte));
                // A zero after 0xFF inside coded data keeps a decoder from reading it as a marker.
                if (byte == 0xFF) out.push_back(0);
                byte = 0;
                bits = 0;
            }
        }
    }
    // Fills up with ones, as JPEG requires before a marker: pending bits 101 become 10111111. On a
    // byte boundary nothing is written.
    void flushBits() {
        while (bits != 0) put(1, 1);
    }
    // The number of bits in the magnitude: 0 gives 0, 1 gives 1, and both 5 and -5 give 3.
    static int category(int value) {
        int magnitude = value < 0 ? -value : value;
        int n = 0;
        while (magnitude != 0) {
            ++n;
            magnitude >>= 1;
        }
        return n;
    }
    // A negative value is sent as the low bits of value - 1, so its first bit is 0 and tells the
    // sign. In 3 bits, 5 is 101, and -5 becomes -6 & 7 = 010.
    void putValue(int value, int size) {
        if (size != 0) put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1), size);
    }

    // Writes one sequential scan. With several members an MCU holds h * v blocks of each; a single
    // member is coded block by block over its own size.
    void scan(const std::vector<std::size_t>& members) {
        marker(0xDA);
        word(6 + 2 * members.size());
        out.push_back(static_cast<std::uint8_t>(members.size()));
        for (std::size_t i : members) {
            out.push_back(static_cast<std::uint8_t>(i + 1));
            // Every component uses DC table 0 and AC table 0, the only ones written.
            out.push_back(0x00);
        }
        out.push_back(0);
        out.push_back(63);
        out.push_back(0);
        const bool one = members.size() == 1;
        const DctComponent& first = s.components[members[0]];
        const int firstWidth = componentSize(s.columns, first.h, hmax);
        const int firstHeight = componentSize(s.rows, first.v, vmax);
        // The two counts can differ for one component. With 17 columns and hmax 2, a component of
        // h 2 alone has (17 + 7) / 8 = 3 blocks across, while interleaved it has 2 MCUs of 2
        // blocks.
        const int mcuColumns = one ? (firstWidth + 7) / 8 : (s.columns + 8 * hmax - 1) / (8 * hmax);
        const int mcuRows = one ? (firstHeight + 7) / 8 : (s.rows + 8 * vmax - 1) / (8 * vmax);
        std::vector<int> predictors(s.components.size(), 0);
        int count = 0;
        int restart = 0;
        for (int my = 0; my < mcuRows; ++my) {
            for (int mx = 0; mx < mcuColumns; ++mx) {
                // Checked before an MCU, so no marker follows the last one: interval 2 with four
                // MCUs gives one marker, before the third. The predictors return to 0 because the
                // decoder resets its own there.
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

    void symbol(int value) { put(static_cast<std::uint32_t>(acCode[value]), acLength[value]); }

    void block(const DctComponent& c, int x0, int y0, int& predictor) {
        int zz[64];
        coefficientsOf(c, x0, y0, zz);
        const int difference = zz[0] - predictor;
        // The quantised value is kept, the same one the decoder arrives at, so the differences do
        // not drift.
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
            // 0xF0 stands for 16 zeros. Twenty zeros before the value 3 become 0xF0 and then 0x42,
            // a run of 4 and a size of 2.
            while (run > 15) {
                symbol(0xF0);
                run -= 16;
            }
            const int size = category(zz[i]);
            symbol((run << 4) | size);
            putValue(zz[i], size);
            run = 0;
        }
        // Needed only when zeros are left at the end; a block whose 64th value is not zero ends by
        // its count.
        if (run > 0) symbol(0x00);
    }

    // The quantised coefficients of the block at (x0, y0) of a component,
    // in zigzag order.
    void coefficientsOf(const DctComponent& c, int x0, int y0, int* zz) const {
        const int width = componentSize(s.columns, c.h, hmax);
        const int height = componentSize(s.rows, c.v, vmax);
        const double pi = std::acos(-1.0);
        double samples[8][8];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Past the right or lower edge the last column or row is repeated, so padding
                // blocks never read outside samples.
                const int sx = std::min(x0 + x, width - 1);
                const int sy = std::min(y0 + y, height - 1);
                // Centres the samples on zero: 2048 is taken off at 12 bits, 128 at 8.
                samples[y][x] = c.samples[static_cast<std::size_t>(sy * width + sx)] - (1 << (s.precision - 1));
            }
        int k = 0;
        for (int sum = 0; sum < 15; ++sum) {
            const int low = std::max(0, sum - 7);
            const int high = std::min(sum, 7);
            for (int i = 0; i <= high - low; ++i) {
                // Each sum is one diagonal of the zigzag. Even ones run upwards and odd ones
                // downwards, so the order starts (u, v) = (0,0), (1,0), (0,1), (0,2).
                const int v = sum % 2 == 0 ? high - i : low + i;
                const int u = sum - v;
                double f = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        f += samples[y][x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                // The usual scaling of the 8 x 8 DCT: a flat block 100 above the middle has a
                // first coefficient of 64 * 100 / 2 / 4 = 800, which a step of 10 makes 80.
                f *= (u == 0 ? 1 / std::sqrt(2.0) : 1.0) * (v == 0 ? 1 / std::sqrt(2.0) : 1.0) / 4;
                zz[k++] = static_cast<int>(std::lround(f / c.step));
            }
        }
    }

    // One progressive scan, coded as an encoder of successive approximation
    // does: floor-shifted DC, magnitudes shifted for AC, end-of-band runs
    // carried across blocks (with the correction bits of the blocks in them)
    // up to a restart or the end of the scan.
    void progressiveScan(const DctScan& scan) {
        marker(0xDA);
        word(6 + 2 * scan.components.size());
        out.push_back(static_cast<std::uint8_t>(scan.components.size()));
        for (int i : scan.components) {
            out.push_back(static_cast<std::uint8_t>(i + 1));
            out.push_back(0x00);
        }
        out.push_back(static_cast<std::uint8_t>(scan.start));
        out.push_back(static_cast<std::uint8_t>(scan.end));
        out.push_back(static_cast<std::uint8_t>((scan.high << 4) | scan.low));
        const bool one = scan.components.size() == 1;
        // A band above DC should name one component, since the end-of-band run is kept for the
        // scan as a whole and not for each component.
        const DctComponent& first = s.components[static_cast<std::size_t>(scan.components[0])];
        const int mcuColumns = one ? (componentSize(s.columns, first.h, hmax) + 7) / 8
                                   : (s.columns + 8 * hmax - 1) / (8 * hmax);
        const int mcuRows = one ? (componentSize(s.rows, first.v, vmax) + 7) / 8 : (s.rows + 8 * vmax - 1) / (8 * vmax);
        std::vector<int> predictors(s.components.size(), 0);
        endOfBandRun = 0;
        corrections.clear();
        int count = 0;
        int restart = 0;
        for (int my = 0; my < mcuRows; ++my) {
            for (int mx = 0; mx < mcuColumns; ++mx) {
                if (s.restartInterval != 0 && count == s.restartInterval) {
                    // The order matters: the run is coded first, then the byte is filled, then the
                    // marker follows. A run may not reach across a restart.
                    flushEndOfBand();
                    flushBits();
                    marker(0xD0 + restart);
                    restart = (restart + 1) & 7;
                    count = 0;
                    std::fill(predictors.begin(), predictors.end(), 0);
                }
                ++count;
                for (int i : scan.components) {
                    const DctComponent& c = s.components[static_cast<std::size_t>(i)];
                    const int h = one ? 1 : c.h;
                    const int v = one ? 1 : c.v;
                    for (int by = 0; by < v; ++by)
                        for (int bx = 0; bx < h; ++bx) {
                            int zz[64];
                            // Computed again from the samples in each scan at full quantised
                            // precision; the scan then picks out its own bits.
                            coefficientsOf(c, (mx * h + bx) * 8, (my * v + by) * 8, zz);
                            progressiveBlock(scan, zz, predictors[static_cast<std::size_t>(i)]);
                        }
                }
            }
        }
        flushEndOfBand();
        flushBits();
    }

    // Rounds towards minus infinity without shifting a negative number: -5 by 1 is -(4 >> 1) - 1 =
    // -3.
    static int floorShift(int value, int low) { return value >= 0 ? value >> low : -((-value - 1) >> low) - 1; }

    // Four cases: first or refining scan, of DC or of an AC band. Only the first DC scan uses the
    // predictor.
    void progressiveBlock(const DctScan& scan, const int* zz, int& predictor) {
        if (scan.start == 0) {
            const int value = floorShift(zz[0], scan.low);
            if (scan.high != 0) {
                // Floor rounding makes the lower bit enough, even for negatives: -5 is sent first
                // as -3, and the bit 1 gives -3 * 2 + 1 = -5.
                put(static_cast<std::uint32_t>(value & 1), 1);
                return;
            }
            const int difference = value - predictor;
            predictor = value;
            const int dcSize = category(difference);
            put(static_cast<std::uint32_t>(dcSize), 5);
            putValue(difference, dcSize);
            return;
        }
        int magnitude[64] = {};
        // AC values are shifted without their sign, so they round towards zero, unlike DC: -5 by 1
        // counts as 2.
        for (int k = scan.start; k <= scan.end; ++k) magnitude[k] = std::abs(zz[k]) >> scan.low;
        if (scan.high == 0) {
            int run = 0;
            for (int k = scan.start; k <= scan.end; ++k) {
                if (magnitude[k] == 0) {
                    ++run;
                    continue;
                }
                // A run from earlier blocks has to be written before this block's first symbol, or
                // the decoder would give the symbol to the wrong block.
                flushEndOfBand();
                while (run > 15) {
                    symbol(0xF0);
                    run -= 16;
                }
                const int size = category(magnitude[k]);
                symbol((run << 4) | size);
                putValue(zz[k] < 0 ? -magnitude[k] : magnitude[k], size);
                run = 0;
            }
            // Trailing zeros only lengthen the run. 0x7FFF is the longest that the largest symbol,
            // with 14 extra bits, can express.
            if (run > 0 && ++endOfBandRun == 0x7FFF) flushEndOfBand();
            return;
        }
        // The last coefficient that becomes other than zero in this scan.
        int last = -1;
        // In a refining scan a magnitude of 1 is new, since one bit higher it was still 0; larger
        // ones were already sent in part.
        for (int k = scan.start; k <= scan.end; ++k)
            if (magnitude[k] == 1) last = k;
        int run = 0;
        std::vector<int> pending;  // correction bits since the last symbol
        for (int k = scan.start; k <= scan.end; ++k) {
            if (magnitude[k] == 0) {
                ++run;
                continue;
            }
            // Past the last new coefficient no run of 16 is written, because the end-of-band run
            // covers those zeros. The waiting correction bits follow the first 0xF0, as they
            // belong to the values passed on the way.
            while (run > 15 && k <= last) {
                flushEndOfBand();
                symbol(0xF0);
                run -= 16;
                for (int bit : pending) put(static_cast<std::uint32_t>(bit), 1);
                pending.clear();
            }
            // Already known to the decoder, so it gets only its next bit and does not count in the
            // run: 5 was sent as 2, and now adds a 1.
            if (magnitude[k] > 1) {
                pending.push_back(magnitude[k] & 1);
                continue;
            }
            flushEndOfBand();
            symbol((run << 4) | 1);
            // A new value is always 1 or -1 at this bit, so its sign is all that follows the
            // symbol, ahead of the waiting corrections.
            put(zz[k] < 0 ? 0u : 1u, 1);
            for (int bit : pending) put(static_cast<std::uint32_t>(bit), 1);
            pending.clear();
            run = 0;
        }
        // The rest of the block joins the run even without trailing zeros when correction bits
        // wait; they are kept until the run is written.
        if (run > 0 || !pending.empty()) {
            corrections.insert(corrections.end(), pending.begin(), pending.end());
            if (++endOfBandRun == 0x7FFF) flushEndOfBand();
        }
    }

    void flushEndOfBand() {
        if (endOfBandRun == 0) return;
        // The symbol gives the power of two and the extra bits the remainder: a run of 5 has size
        // 2, so it is 0x20 followed by 01. A run of 1 is plain 0x00 with no extra bits.
        const int size = category(endOfBandRun) - 1;
        symbol(size << 4);
        if (size != 0) put(static_cast<std::uint32_t>(endOfBandRun) & ((1u << size) - 1), size);
        for (int bit : corrections) put(static_cast<std::uint32_t>(bit), 1);
        corrections.clear();
        endOfBandRun = 0;
    }

    // A reference, so the stream must outlive the writer; write ensures that by finishing within
    // the call.
    const DctStream& s;
    int hmax = 1;
    int vmax = 1;
    std::vector<std::uint8_t> out;
    // Indexed by symbol, not by position in the table; filled together with the lengths when the
    // table is written.
    int acCode[256] = {};
    int acLength[256] = {};
    int acBits = 8;
    int endOfBandRun = 0;
    std::vector<int> corrections;  // of the blocks in the end-of-band run
    std::uint32_t byte = 0;
    // Between calls of put this is 0 to 7; a full byte is written out at once.
    int bits = 0;
};

}  // namespace kalep_image_test
