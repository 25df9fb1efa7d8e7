// The smooth brush line of the signature board: dots and 31 sub-pixel phase stamps of grey
// values (0 darkest, 31 lightest), each plotted only where it darkens the pixel.
#include <stdlib.h>

#include "qel/ftk_sigboard.h"
#include "qel_look.h"

namespace {

// Rows are stored bottom first: stamp puts kDot[3] at the top and kDot[0] lowest.
const uint8_t kDot[4][4] = {{28, 16, 24, 28}, {24, 0, 0, 16}, {16, 0, 0, 24}, {28, 24, 16, 28}};

// Entry phase - 1 holds the dot moved down by about phase/32 of a pixel, hence the fifth row. At
// phase 1 the row drawn lowest is all 31, so the dot still fills the upper four rows; at phase 31
// the row drawn on top is all 31 and the dot sits one pixel lower.
const uint8_t kStamp[31][5][4] = {
    {{31, 31, 31, 31}, {28, 16, 23, 28}, {24, 0, 0, 16}, {16, 1, 1, 24}, {28, 24, 17, 28}},
    {{31, 31, 31, 31}, {28, 15, 23, 27}, {24, 0, 0, 17}, {17, 2, 1, 24}, {28, 25, 17, 28}},
    {{31, 31, 31, 31}, {28, 15, 22, 27}, {23, 0, 0, 17}, {17, 2, 2, 24}, {28, 25, 18, 28}},
    {{31, 30, 31, 31}, {28, 14, 21, 27}, {23, 0, 0, 17}, {18, 3, 2, 25}, {29, 25, 18, 29}},
    {{31, 30, 31, 31}, {27, 14, 20, 26}, {23, 0, 0, 17}, {18, 4, 3, 25}, {29, 25, 19, 29}},
    {{31, 29, 31, 31}, {27, 13, 20, 26}, {23, 0, 0, 18}, {18, 5, 3, 25}, {29, 26, 19, 29}},
    {{31, 29, 30, 31}, {27, 13, 19, 25}, {22, 0, 0, 18}, {19, 5, 4, 25}, {29, 26, 20, 29}},
    {{31, 28, 30, 31}, {27, 12, 18, 25}, {22, 0, 0, 18}, {19, 6, 4, 25}, {29, 26, 20, 29}},
    {{31, 28, 30, 31}, {27, 12, 17, 25}, {22, 0, 0, 18}, {19, 7, 5, 25}, {29, 26, 21, 29}},
    {{31, 27, 30, 31}, {27, 11, 17, 24}, {22, 0, 0, 19}, {20, 8, 5, 25}, {29, 27, 21, 29}},
    {{31, 27, 29, 31}, {27, 11, 16, 24}, {21, 0, 0, 19}, {20, 8, 6, 25}, {29, 27, 22, 29}},
    {{31, 26, 29, 31}, {27, 10, 15, 24}, {21, 0, 0, 19}, {21, 9, 6, 26}, {30, 27, 22, 30}},
    {{30, 26, 29, 30}, {26, 10, 14, 23}, {21, 0, 0, 19}, {21, 10, 7, 26}, {30, 27, 23, 30}},
    {{30, 25, 29, 30}, {26, 9, 14, 23}, {21, 0, 0, 20}, {21, 11, 7, 26}, {30, 28, 23, 30}},
    {{30, 25, 28, 30}, {26, 9, 13, 22}, {20, 0, 0, 20}, {22, 11, 8, 26}, {30, 28, 24, 30}},
    {{30, 24, 28, 30}, {26, 8, 12, 22}, {20, 0, 0, 20}, {22, 12, 8, 26}, {30, 28, 24, 30}},
    {{30, 24, 28, 30}, {26, 8, 11, 22}, {20, 0, 0, 20}, {22, 13, 9, 26}, {30, 28, 25, 30}},
    {{30, 23, 28, 30}, {26, 7, 11, 21}, {20, 0, 0, 21}, {23, 14, 9, 26}, {30, 29, 25, 30}},
    {{30, 23, 27, 30}, {26, 7, 10, 21}, {19, 0, 0, 21}, {23, 14, 10, 26}, {30, 29, 26, 30}},
    {{30, 22, 27, 30}, {26, 6, 9, 21}, {19, 0, 0, 21}, {24, 15, 10, 27}, {31, 29, 26, 31}},
    {{29, 22, 27, 29}, {25, 6, 8, 20}, {19, 0, 0, 21}, {24, 16, 11, 27}, {31, 29, 27, 31}},
    {{29, 21, 27, 29}, {25, 5, 8, 20}, {19, 0, 0, 22}, {24, 17, 11, 27}, {31, 30, 27, 31}},
    {{29, 21, 26, 29}, {25, 5, 7, 19}, {18, 0, 0, 22}, {25, 17, 12, 27}, {31, 30, 28, 31}},
    {{29, 20, 26, 29}, {25, 4, 6, 19}, {18, 0, 0, 22}, {25, 18, 12, 27}, {31, 30, 28, 31}},
    {{29, 20, 26, 29}, {25, 4, 5, 19}, {18, 0, 0, 22}, {25, 19, 13, 27}, {31, 30, 29, 31}},
    {{29, 19, 26, 29}, {25, 3, 5, 18}, {18, 0, 0, 23}, {26, 20, 13, 27}, {31, 31, 29, 31}},
    {{29, 19, 25, 29}, {25, 3, 4, 18}, {17, 0, 0, 23}, {26, 20, 14, 27}, {31, 31, 30, 31}},
    {{29, 18, 25, 29}, {25, 2, 3, 18}, {17, 0, 0, 23}, {27, 21, 14, 28}, {31, 31, 30, 31}},
    {{28, 18, 25, 28}, {24, 2, 2, 17}, {17, 0, 0, 23}, {27, 22, 15, 28}, {31, 31, 31, 31}},
    {{28, 17, 25, 28}, {24, 1, 2, 17}, {17, 0, 0, 24}, {27, 23, 15, 28}, {31, 31, 31, 31}},
    {{28, 17, 24, 28}, {24, 1, 1, 16}, {16, 0, 0, 24}, {28, 23, 16, 28}, {31, 31, 31, 31}},
};

struct Brush {
    FtkCanvas *c;
    FtkRect clip;
};

// Writes grey v*8 where every colour byte (top five bits) is lighter; only inside the clip.
void darken(const Brush &b, int x, int y, int v) {
    // The bounds test comes first, so no pixel outside the clip is read or written.
    if (!qel_contains(b.clip, x, y)) return;
    FtkColor px;
    if (ftk_canvas_get_pixels(b.c, x, y, &px) != RET_OK) return;
    unsigned g = (unsigned)v * 8;
    // All three colour bytes must be lighter, so overlapping stamps keep the darkest value
    // whatever their order. Value 31 gives 248, the most a masked byte can hold, so it never
    // draws; 16 gives 128, which darkens white but leaves pure red alone because its green and
    // blue are 0.
    if ((px & 0xF8) > g && ((px >> 8) & 0xF8) > g && ((px >> 16) & 0xF8) > g)
        ftk_canvas_draw_pixels_ext(b.c, x, y, 0xff000000u | g << 16 | g << 8 | g);
}

// phase must be 0 to 31. Orient 0 moves the dot down by the phase, any other value moves it right.
// With a clip starting at x 10 and 100 wide, x 10 anchors at 10, x 50 at 48 and x 200 at 105.
void stamp(const Brush &b, int x, int y, int phase, int orient) {
    long right = (long)b.clip.x + b.clip.width, bottom = (long)b.clip.y + b.clip.height;
    // The anchor keeps the stamp next to the clip's edges (x compared with the clip's left).
    int ax = x <= b.clip.x ? b.clip.x : x <= right ? x - 2 : (int)(right - 5);
    // Past the bottom, an upright phase stamp starts one row higher than the dot to fit its fifth
    // row: with bottom at 100 it covers rows 94 to 98, the dot 95 to 98.
    int ay = y <= b.clip.y ? b.clip.y : y <= bottom ? y - 2 : (int)(bottom - (phase ? 6 : 5));
    if (phase == 0) {
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) darken(b, ax + c, ay + r, kDot[3 - r][c]);
        return;
    }
    const uint8_t(*s)[4] = kStamp[phase - 1];
    for (int r = 0; r < 5; r++)
        for (int c = 0; c < 4; c++) {
            // Steep lines use the same table with its axes swapped: table rows run along x, so the
            // phase shift becomes horizontal.
            if (orient == 0)
                darken(b, ax + c, ay + r, s[4 - r][c]);
            else
                darken(b, ax + r, ay + c, s[4 - r][3 - c]);
        }
}

}  // namespace

extern "C" void ftk_canvas_draw_brush_line(FtkCanvas *c, const FtkRect *clip, int x0, int y0, int x1, int y1) {
    if (!c || !clip) return;
    Brush b{c, *clip};
    int dx = abs(x1 - x0), dy = abs(y1 - y0);
    // The longer axis advances one pixel per step and is the divisor below; the strict comparisons
    // keep it above 0.
    if (dx > dy) {
        // Ordering the ends left to right makes the result independent of the stroke's direction.
        int sx = x0 < x1 ? x0 : x1, sy = x0 < x1 ? y0 : y1, ex = x0 < x1 ? x1 : x0, ey = x0 < x1 ? y1 : y0;
        for (int k = 0; k <= dx; k++) {
            // The remainder of the y division, scaled to 0 to 31. With dx 10 and dy 3, step 1
            // gives 3 * 32 / 10 = phase 9 on the first row, step 4 gives phase 6 one row lower.
            int x = sx + k, phase = (int)((long)k * dy % dx * 32 / dx);
            if (sy == ey)
                stamp(b, x, sy, 0, 0);
            else if (ey > sy)
                stamp(b, x, (int)(sy + (long)(ey - sy) * k / dx), phase, 0);
            else
                stamp(b, sx + ex - x, (int)(ey + (long)dy * k / dx), phase, 0);
        }
    } else if (dy > dx) {
        // The same walk with x and y exchanged, from the upper end to the lower.
        int sx = y0 < y1 ? x0 : x1, sy = y0 < y1 ? y0 : y1, ex = y0 < y1 ? x1 : x0, ey = y0 < y1 ? y1 : y0;
        for (int k = 0; k <= dy; k++) {
            // Phases only shift right, so a line leaning left is walked from its lower end
            // upwards, where x grows with k.
            int y = sy + k, phase = (int)((long)k * dx % dy * 32 / dy);
            if (sx == ex)
                stamp(b, sx, y, 0, 0);
            else if (ex > sx)
                stamp(b, (int)(sx + (long)(ex - sx) * k / dy), y, phase, 1);
            else
                stamp(b, (int)(ex + (long)dx * k / dy), sy + ey - y, phase, 3);
        }
    } else {
        // Exact diagonals hit whole pixels and need only the dot. Equal end points also come here
        // and give a single dot.
        int sx = x0 < x1 ? x0 : x1, sy = x0 < x1 ? y0 : y1, ey = x0 < x1 ? y1 : y0;
        for (int k = 0; k <= dx; k++) stamp(b, sx + k, ey >= sy ? sy + k : sy - k, 0, 0);
    }
}
