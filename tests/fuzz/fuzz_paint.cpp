// The drawing API against the reference painter: an image of any size (the
// edge sizes 0, 1, odd, 32767, 32768 and 65535 come often), rotation,
// mirror and format, in memory of exactly the size the format needs; then
// a sequence of clears, pixels, characters, strings, numbers and
// large-glyph texts. After every operation the whole image and every field
// of `Paint` equal the reference's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_common.h"
#include "gui/GUI_Paint.h"
#include "reference/paint_reference.h"

namespace {

// Larger images are made shorter: the fuzzer's memory limit, not the API's.
constexpr size_t MAX_IMAGE_BYTES = 1u << 18;

// The values sit in groups around limits: 7, 8, 9 and 15, 17 around whole bytes of a 1-bit row,
// 255..257 around the carry into the high byte, 32767..32769 around the sign bit of a 16-bit
// integer.
constexpr uint16_t EDGE_SIZES[] = {0,   1,   2,   3,   7,     8,     9,     15,    17,    135,
                                   240, 255, 256, 257, 32767, 32768, 32769, 65534, 65535, 4095};

// Picks with equal weight from the edge sizes, from 0..300 and from the full 16-bit range. With
// the input used up each draw returns its lowest value, which ends at the first edge size, 0.
uint16_t Size(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return in.PickValueInArray(EDGE_SIZES);
    case 1:
        return in.ConsumeIntegralInRange<uint16_t>(0, 300);
    default:
        return in.ConsumeIntegral<uint16_t>();
    }
}

// Reads the global Paint, so it may be called only after Paint_NewImage. Besides free values it
// aims just inside the current width and height, and at 65505..65535, where adding a glyph's width
// can wrap around 16 bits.
uint16_t Coordinate(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return in.ConsumeIntegral<uint16_t>();
    case 1:
        return in.ConsumeIntegralInRange<uint16_t>(0, 300);
    case 2:
        // The cast wraps on narrow images: a width of 10 less 25 becomes 65521, a coordinate far
        // outside the image.
        return static_cast<uint16_t>(Paint.Width - in.ConsumeIntegralInRange(0, 30));
    case 3:
        return static_cast<uint16_t>(Paint.Height - in.ConsumeIntegralInRange(0, 30));
    default:
        return static_cast<uint16_t>(0xFFFF - in.ConsumeIntegralInRange(0, 30));
    }
}

// Four draws in five are quarter turns; the fifth is any value, so that unsupported rotations are
// compared as well.
uint16_t Rotation(FuzzedDataProvider& in) {
    constexpr uint16_t kinds[] = {0, 90, 180, 270};
    return in.ConsumeIntegralInRange(0, 4) < 4 ? in.PickValueInArray(kinds)
                                               : in.ConsumeIntegral<uint16_t>();
}

// Five draws in six come from the list. The sixth is any value, which exercises the refusal of a
// format.
uint16_t Format(FuzzedDataProvider& in) {
    constexpr uint16_t formats[] = {2, 4, 16, 65};
    return in.ConsumeIntegralInRange(0, 5) < 5 ? in.PickValueInArray(formats)
                                               : in.ConsumeIntegral<uint16_t>();
}

uint16_t Color(FuzzedDataProvider& in) {
    constexpr uint16_t colors[] = {0xFFFF, 0x0000, 0x0518, 0x1234, 0x00A5, 0x0007};
    return in.ConsumeBool() ? in.PickValueInArray(colors) : in.ConsumeIntegral<uint16_t>();
}

const Font_Ascii& Ascii_Font(FuzzedDataProvider& in) {
    const Font_Ascii* fonts[] = {&Font12, &Font16, &Font24};
    return *in.PickValueInArray(fonts);
}

// Draws from awkward constants, two-decimal values, raw bit patterns and the provider's own
// doubles in equal parts.
double Number(FuzzedDataProvider& in) {
    constexpr double specials[] = {0.0,
                                   -0.0,
                                   1.29,
                                   4.56,
                                   7.96,
                                   12,
                                   -3.25,
                                   1e308,
                                   -1e308,
                                   1e-308,
                                   5e-324,
                                   std::numeric_limits<double>::max(),
                                   -std::numeric_limits<double>::max(),
                                   std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   -std::numeric_limits<double>::quiet_NaN(),
                                   2099,
                                   1900,
                                   101325.0 / 100.0};
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.PickValueInArray(specials);
    case 1:
        // Gives -1000.00 to 1000.00 in steps of a hundredth, values whose decimal form is mostly
        // not exact in binary.
        return in.ConsumeIntegralInRange(-100000, 100000) / 100.0;
    case 2: {
        // Any 64-bit pattern is a legal double, so this also reaches infinities, subnormals and
        // NaNs with odd payloads.
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        double value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }
    default:
        return in.ConsumeFloatingPoint<double>();
    }
}

// Usually 0..6 places. The rare range up to 400 goes beyond the first nonzero digit of the
// smallest double, 5e-324, at place 324, and makes very long texts.
uint16_t Decimals(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange(0, 7) < 7 ? in.ConsumeIntegralInRange<uint16_t>(0, 6)
                                               : in.ConsumeIntegralInRange<uint16_t>(0, 400);
}

// A text in a block of exactly its length plus the terminator, so that
// reading one byte past it is a finding.
struct Exact_Text {
    // Owned by this object and freed with it. A std::string would not do, since its spare capacity
    // could hide a read past the end.
    char* text;
    explicit Exact_Text(const std::vector<uint8_t>& bytes) {
        text = static_cast<char*>(malloc(bytes.size() + 1));
        // An empty vector may hand out a null pointer, which memcpy must not receive even for a
        // length of zero.
        if (!bytes.empty()) {
            memcpy(text, bytes.data(), bytes.size());
        }
        text[bytes.size()] = '\0';
    }
    ~Exact_Text() { free(text); }
    // A copy would hold the same pointer, and the block would be freed twice.
    Exact_Text(const Exact_Text&) = delete;
    Exact_Text& operator=(const Exact_Text&) = delete;
};

// Builds 0 to 8 bytes, each chosen on its own, so pairs may be broken and the first half of a code
// can stand right before the terminator. A drawn zero byte ends the text early.
std::vector<uint8_t> Glyph_Text(FuzzedDataProvider& in) {
    // The fonts' own codes and their halves come often.
    constexpr uint8_t codes[] = {'0',  '1',  '7',  '9',  'A',  ' ',  0xC4, 0xEA, 0xD4, 0xC2,
                                 0xC8, 0xD5, 0xCA, 0xB1, 0xB7, 0xD6, 0xC3, 0xEB, 0x80, 0xFF};
    std::vector<uint8_t> bytes;
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < length; ++i) {
        bytes.push_back(in.ConsumeBool() ? in.PickValueInArray(codes)
                                         : in.ConsumeIntegral<uint8_t>());
    }
    return bytes;
}

// One input's two sides: the memory the drawing API works on and the reference painter with its
// own copy. Each operation is applied to both and followed by check, which stops at the first
// difference.
struct Session {
    uint8_t* block = nullptr; // the image, exactly `bytes` long (plus one guard byte when odd)
    uint8_t* image = nullptr;
    size_t bytes = 0;
    bool odd = false;
    std::vector<uint8_t> reference_memory;
    ref::Painter reference;

    ~Session() {
        // The global outlives the session, so it is emptied before its image is freed; otherwise
        // it would point to released memory when the next input starts.
        Paint = {};
        free(block);
    }

    void check(const char* what) {
        const ref::Image& r = reference.rec;
        // The two pointers are never equal to each other; each side must still point to its own
        // buffer.
        FUZZ_CHECK(Paint.Image == image && r.memory == reference_memory.data(), "%s: image pointer",
                   what);
        FUZZ_CHECK(Paint.Width == r.width && Paint.Height == r.height &&
                       Paint.MemWidth == r.mem_width && Paint.MemHeight == r.mem_height &&
                       Paint.Color == r.color && Paint.Rotate == r.rotate &&
                       Paint.Mirror == r.mirror && Paint.RowBytes == r.row_bytes &&
                       Paint.RowCount == r.row_count && Paint.Scale == r.scale,
                   "%s: Paint {%u %u %u %u %u %u %u %u %u %u}, reference {%u %u %u %u %u %u %u %u "
                   "%u %u}",
                   what, Paint.Width, Paint.Height, Paint.MemWidth, Paint.MemHeight, Paint.Color,
                   Paint.Rotate, Paint.Mirror, Paint.RowBytes, Paint.RowCount, Paint.Scale, r.width,
                   r.height, r.mem_width, r.mem_height, r.color, r.rotate, r.mirror, r.row_bytes,
                   r.row_count, r.scale);
        // Skipped for an empty image, where the pointers may be null. The search loop needs no
        // bound, because memcmp has already found a difference within the length.
        if (bytes != 0 && memcmp(image, reference_memory.data(), bytes) != 0) {
            size_t at = 0;
            while (image[at] == reference_memory[at]) {
                ++at;
            }
            FUZZ_CHECK(false, "%s: image byte %zu is 0x%02X, reference 0x%02X", what, at, image[at],
                       reference_memory[at]);
        }
        // The guard byte lies directly before an odd-placed image and must keep the value written
        // at set-up.
        FUZZ_CHECK(!odd || block[0] == 0x5A, "%s: written before the image", what);
    }
};

} // namespace

// Sets up the same image on both sides, then applies operations until the input is used up. The
// order of the draws is the input format: moving one changes what every saved input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Session s;

    uint16_t width = Size(in);
    uint16_t height = Size(in);
    const uint16_t rotate = Rotation(in);
    const uint16_t color = Color(in);
    const uint16_t format = Format(in);
    // One input in eight places the image one byte into the block. As malloc returns aligned
    // memory, the image address is then odd, which shows up code that relies on 16-bit alignment.
    s.odd = in.ConsumeIntegralInRange(0, 7) == 0;
    const uint8_t fill = in.ConsumeIntegral<uint8_t>();

    // The memory the chosen format needs; a refused format leaves the
    // 1-bit one of the set-up.
    uint16_t row_bytes = 0;
    if (!ref::Row_Bytes(format, width, &row_bytes)) {
        ref::Row_Bytes(2, width, &row_bytes);
    }
    // With 480 bytes a row, the limit of 262144 leaves 546 rows. The quotient is always below the
    // old height here, so it fits 16 bits. The widening cast keeps 65535 * 65535 from overflowing
    // int.
    if (row_bytes != 0 && static_cast<size_t>(row_bytes) * height > MAX_IMAGE_BYTES) {
        height = static_cast<uint16_t>(MAX_IMAGE_BYTES / row_bytes);
    }
    s.bytes = static_cast<size_t>(row_bytes) * height;
    s.block = static_cast<uint8_t*>(malloc(s.bytes + (s.odd ? 1 : 0)));
    s.image = s.block + (s.odd ? 1 : 0);
    if (s.odd) {
        s.block[0] = 0x5A;
    }
    // Both memories start with the same fill, so bytes that no operation touches stay equal and a
    // stray write stands out.
    memset(s.image, fill, s.bytes);
    s.reference_memory.assign(s.bytes, fill);

    // The set-up and the format change are checked separately, so a mismatch names the call that
    // caused it.
    Paint_NewImage(s.image, width, height, rotate, color);
    s.reference.new_image(s.reference_memory.data(), width, height, rotate, color);
    s.check("Paint_NewImage");
    Paint_SetScale(format);
    s.reference.set_scale(format);
    s.check("Paint_SetScale");

    // Ends for certain, since choosing the operation alone takes a byte from the input.
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 11)) {
        case 0: {
            const uint16_t c = Color(in);
            Paint_Clear(c);
            s.reference.clear(c);
            s.check("Paint_Clear");
            break;
        }
        case 1:
        case 2: {
            // Declarators in one declaration are evaluated from left to right. Drawn inside the
            // call, the three values would come in an unspecified order, and an input would not
            // replay alike with every compiler.
            const uint16_t x = Coordinate(in), y = Coordinate(in), c = Color(in);
            Paint_SetPixel(x, y, c);
            s.reference.set_pixel(x, y, c);
            s.check("Paint_SetPixel");
            break;
        }
        case 3: {
            const uint16_t r = Rotation(in);
            Paint_SetRotate(r);
            s.reference.set_rotate(r);
            s.check("Paint_SetRotate");
            break;
        }
        case 4: {
            // Another format only where the memory holds it.
            const uint16_t f = Format(in);
            uint16_t rb = 0;
            // The size is worked out from the stored width and the row count, which rotation
            // should not alter. A format that the reference refuses is not skipped: it goes on to
            // both sides, so the refusal is compared too.
            if (ref::Row_Bytes(f, Paint.MemWidth, &rb) &&
                static_cast<size_t>(rb) * Paint.RowCount > s.bytes) {
                break;
            }
            Paint_SetScale(f);
            s.reference.set_scale(f);
            s.check("Paint_SetScale");
            break;
        }
        case 5: {
            constexpr uint16_t mirrors[] = {0, 1, 2, 3, 4, 0xFFFF};
            const uint16_t m = in.PickValueInArray(mirrors);
            // Set directly in both records, with values beyond the usual modes included. Nothing
            // is drawn here, so the effect is compared at the next operation.
            Paint.Mirror = m;
            s.reference.rec.mirror = m;
            break;
        }
        case 6: {
            const uint16_t x = Coordinate(in), y = Coordinate(in);
            const uint8_t ch = in.ConsumeIntegral<uint8_t>();
            const Font_Ascii& font = Ascii_Font(in);
            // Paint_DrawChar takes the background before the foreground; the string and number
            // calls below take them the other way round.
            const uint16_t bg = Color(in), fg = Color(in);
            Paint_DrawChar(x, y, ch, &font, bg, fg);
            s.reference.draw_char(x, y, ch, font, bg, fg);
            s.check("Paint_DrawChar");
            break;
        }
        case 7: {
            const uint16_t x = Coordinate(in), y = Coordinate(in);
            const Font_Ascii& font = Ascii_Font(in);
            const uint16_t fg = Color(in), bg = Color(in);
            // Takes up to 40 bytes, or what is left of the input. A zero among them ends the
            // string early for both painters.
            const Exact_Text text(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 40)));
            Paint_DrawString_EN(x, y, text.text, &font, fg, bg);
            s.reference.draw_string_en(x, y, text.text, font, fg, bg);
            s.check("Paint_DrawString_EN");
            break;
        }
        case 8:
        case 9: {
            const uint16_t x = Coordinate(in), y = Coordinate(in);
            // The value is handed unchanged to both sides, NaN and infinities included, so the
            // text made from it must agree digit for digit to give equal pixels.
            const double value = Number(in);
            const uint16_t digits = Decimals(in);
            const Font_Ascii& font = Ascii_Font(in);
            const uint16_t fg = Color(in), bg = Color(in);
            Paint_DrawNum(x, y, value, &font, digits, fg, bg);
            s.reference.draw_num(x, y, value, font, digits, fg, bg);
            s.check("Paint_DrawNum");
            break;
        }
        default: {
            const uint16_t x = Coordinate(in), y = Coordinate(in);
            const Font_Glyph& font = in.ConsumeBool() ? Font96CN : Font32CN;
            // Half the draws fix the background at WHITE, and the other half may still pick it
            // from the colour list.
            const uint16_t fg = Color(in), bg = in.ConsumeBool() ? WHITE : Color(in);
            const Exact_Text text(Glyph_Text(in));
            Paint_DrawString_CN(x, y, text.text, &font, fg, bg);
            s.reference.draw_string_cn(x, y, text.text, font, fg, bg);
            s.check("Paint_DrawString_CN");
            break;
        }
        }
    }
    // Leaving the function runs the destructors, which empty Paint and free the image.
    return 0;
}
