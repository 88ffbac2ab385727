// The server browser's flag atlas: one 72 × 48 cell per country code, in table order.
// Well-known countries get a simplified likeness of their flag; every other code gets a
// stripe design derived from its letters, so each code always draws the same.
#include "assets.h"

#include <cmath>
#include <cstring>
#include <string>

// Paints a grid of small flags into one canvas supplied by the caller. For each code the main loop
// makes a fresh flag canvas, takes a design from the table or derives one from a hash of the code,
// draws it and copies it into the cell given by the code's index. Designs are plain data: a kind
// picks the drawing routine and the colour list feeds it, except for custom kinds, which have a
// branch of their own. Later fills cover earlier ones, so the order of calls inside each routine
// is part of the picture. A cell for unlisted codes is drawn last, at its own fixed place.
static const float PI = 3.14159265358979f;

// The flag proper inside a cell's one-texel frame.
static const float FW = ASSETS_FLAG_W - 2;
// The flag area is 70 × 46, with y growing downwards. Both sizes are floats so that divisions such
// as FH * i / 3 keep their fractions.
static const float FH = ASSETS_FLAG_H - 2;

// Same order as the server browser's country table: index n is atlas cell n.
static const char* const FLAG_CODES[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS", "BT", "BV",
    "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN", "CO", "CR", "CS",
    "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE", "EG", "EH", "ER", "ES",
    "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE", "GF", "GG", "GH", "GI", "GL",
    "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM", "HN", "HR", "HT", "HU", "ID",
    "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM", "JO", "JP", "KE", "KG", "KH", "KI", "KM",
    "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LAN", "LB", "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV",
    "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS",
    "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR",
    "NU", "NZ", "OM", "PA", "PE", "PF", "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY",
    "QA", "RE", "RO", "RS", "RU", "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL",
    "SM", "SN", "SO", "SR", "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM",
    "TN", "TO", "TP", "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE",
    "VG", "VI", "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};
// The position in the list fixes the cell, so inserting or removing a code moves every later flag.
// Index 250, the last, lands in column 12 of row 17, at (864, 816). Rows 0 to 19 hold 280 codes;
// beyond that the list would run into the unknown-code cell.
static_assert(sizeof FLAG_CODES / sizeof FLAG_CODES[0] == 251, "one flag per country code");

// Selects the branch in draw_design, and with it the meaning of each entry in a design's colour
// list.
enum FlagKind {
    FLAG_H,        // horizontal stripes, top to bottom
    FLAG_V,        // vertical stripes, hoist to fly
    // The inner cross is drawn when the design uses more than two colours.
    FLAG_NORDIC,   // field, cross, optional inner cross
    FLAG_CROSS,    // field, centred cross
    FLAG_DISC,     // field, centred disc
    FLAG_DISC_OFF, // field, disc nearer the hoist
    FLAG_STAR,     // field, centred star
    // The first colour is the triangle and the rest are the stripes, so n is one more than the
    // number of stripes.
    FLAG_HOIST,    // triangle at the hoist, then horizontal stripes
    FLAG_CRESCENT, // field, crescent and star
    // The colour list is not read. The code needs a matching branch in draw_custom, or the flag
    // canvas gets no picture beyond the bevel.
    FLAG_CUSTOM,  // drawn by its own code
};

// One flag as data, used both for the fixed table and for derived designs. Entries of col beyond
// those listed are zero.
struct FlagDesign {
    const char* code;
    FlagKind kind;
    // Counts repeated colours too: Latvia's 2:1:2 stripes are five entries, so n is 5. Stripes,
    // Nordic and hoist designs read it; the cross, disc, star and crescent kinds take the first
    // two colours whatever n says.
    int n;            // colours used
    // Six entries is the limit, which allows six plain stripes, or five stripes beside a hoist
    // triangle as for CU.
    uint32_t col[6];
    // Because zero means no disc, a pure black emblem cannot be expressed; use a near-black such
    // as 0x111111.
    uint32_t emblem;  // centred disc over stripes, 0 for none
};

// Simplified likenesses: stripe weights come from repeating a colour.
static const FlagDesign FLAG_DESIGNS[] = {
    {"DE", FLAG_H,        3, {0x000000, 0xDD0000, 0xFFCE00}, 0},
    {"RU", FLAG_H,        3, {0xFFFFFF, 0x0039A6, 0xD52B1E}, 0},
    {"NL", FLAG_H,        3, {0xAE1C28, 0xFFFFFF, 0x21468B}, 0},
    {"LU", FLAG_H,        3, {0xED2939, 0xFFFFFF, 0x00A1DE}, 0},
    {"HU", FLAG_H,        3, {0xCE2939, 0xFFFFFF, 0x477050}, 0},
    {"AT", FLAG_H,        3, {0xC8102E, 0xFFFFFF, 0xC8102E}, 0},
    {"BG", FLAG_H,        3, {0xFFFFFF, 0x00966E, 0xD62612}, 0},
    {"EE", FLAG_H,        3, {0x0072CE, 0x000000, 0xFFFFFF}, 0},
    {"LT", FLAG_H,        3, {0xFDB913, 0x006A44, 0xC1272D}, 0},
    {"LV", FLAG_H,        5, {0x9E3039, 0x9E3039, 0xFFFFFF, 0x9E3039, 0x9E3039}, 0},
    {"UA", FLAG_H,        2, {0x0057B7, 0xFFD700}, 0},
    {"PL", FLAG_H,        2, {0xFFFFFF, 0xDC143C}, 0},
    {"ID", FLAG_H,        2, {0xFF0000, 0xFFFFFF}, 0},
    {"MC", FLAG_H,        2, {0xCE1126, 0xFFFFFF}, 0},
    {"ES", FLAG_H,        4, {0xAA151B, 0xF1BF00, 0xF1BF00, 0xAA151B}, 0},
    {"CO", FLAG_H,        4, {0xFCD116, 0xFCD116, 0x003893, 0xCE1126}, 0},
    {"GA", FLAG_H,        3, {0x009E60, 0xFCD116, 0x3A75C4}, 0},
    {"SL", FLAG_H,        3, {0x1EB53A, 0xFFFFFF, 0x0072C6}, 0},
    {"YE", FLAG_H,        3, {0xCE1126, 0xFFFFFF, 0x000000}, 0},
    {"EG", FLAG_H,        3, {0xCE1126, 0xFFFFFF, 0x000000}, 0xC09300},
    {"AM", FLAG_H,        3, {0xD90012, 0x0033A0, 0xF2A800}, 0},
    {"AZ", FLAG_H,        3, {0x00B5E2, 0xEF3340, 0x509E2F}, 0},
    {"BO", FLAG_H,        3, {0xD52B1E, 0xF9E300, 0x007934}, 0},
    {"TH", FLAG_H,        6, {0xA51931, 0xF4F5F8, 0x2D2A4A, 0x2D2A4A, 0xF4F5F8, 0xA51931}, 0},
    {"AR", FLAG_H,        3, {0x74ACDF, 0xFFFFFF, 0x74ACDF}, 0xF6B40E},
    {"FR", FLAG_V,        3, {0x002395, 0xFFFFFF, 0xED2939}, 0},
    {"IT", FLAG_V,        3, {0x009246, 0xFFFFFF, 0xCE2B37}, 0},
    {"IE", FLAG_V,        3, {0x169B62, 0xFFFFFF, 0xFF883E}, 0},
    {"BE", FLAG_V,        3, {0x000000, 0xFDDA24, 0xEF3340}, 0},
    {"RO", FLAG_V,        3, {0x002B7F, 0xFCD116, 0xCE1126}, 0},
    {"TD", FLAG_V,        3, {0x002664, 0xFECB00, 0xC60C30}, 0},
    {"CI", FLAG_V,        3, {0xF77F00, 0xFFFFFF, 0x009E60}, 0},
    {"ML", FLAG_V,        3, {0x14B53A, 0xFCD116, 0xCE1126}, 0},
    {"GN", FLAG_V,        3, {0xCE1126, 0xFCD116, 0x009460}, 0},
    {"NG", FLAG_V,        3, {0x008751, 0xFFFFFF, 0x008751}, 0},
    {"PE", FLAG_V,        3, {0xD91023, 0xFFFFFF, 0xD91023}, 0},
    {"MX", FLAG_V,        3, {0x006847, 0xFFFFFF, 0xCE1126}, 0x8C6239},
    {"PT", FLAG_V,        5, {0x046A38, 0x046A38, 0xDA291C, 0xDA291C, 0xDA291C}, 0},
    {"DK", FLAG_NORDIC,   2, {0xC8102E, 0xFFFFFF}, 0},
    {"SE", FLAG_NORDIC,   2, {0x006AA7, 0xFECC02}, 0},
    {"NO", FLAG_NORDIC,   3, {0xBA0C2F, 0xFFFFFF, 0x00205B}, 0},
    {"FI", FLAG_NORDIC,   2, {0xFFFFFF, 0x002F6C}, 0},
    {"IS", FLAG_NORDIC,   3, {0x02529C, 0xFFFFFF, 0xDC1E35}, 0},
    {"FO", FLAG_NORDIC,   3, {0xFFFFFF, 0x0065BD, 0xED2939}, 0},
    {"AX", FLAG_NORDIC,   3, {0x0064AE, 0xFFD300, 0xDA0E15}, 0},
    {"CH", FLAG_CROSS,    2, {0xDA291C, 0xFFFFFF}, 0},
    {"JP", FLAG_DISC,     2, {0xFFFFFF, 0xBC002D}, 0},
    {"BD", FLAG_DISC_OFF, 2, {0x006A4E, 0xF42A41}, 0},
    {"PW", FLAG_DISC_OFF, 2, {0x4AADD6, 0xFFDE00}, 0},
    {"VN", FLAG_STAR,     2, {0xDA251D, 0xFFFF00}, 0},
    {"SO", FLAG_STAR,     2, {0x4189DD, 0xFFFFFF}, 0},
    {"CZ", FLAG_HOIST,    3, {0x11457E, 0xFFFFFF, 0xD7141A}, 0},
    {"PH", FLAG_HOIST,    3, {0xFFFFFF, 0x0038A8, 0xCE1126}, 0},
    {"CU", FLAG_HOIST,    6, {0xCF142B, 0x002A8F, 0xFFFFFF, 0x002A8F, 0xFFFFFF, 0x002A8F}, 0},
    {"JO", FLAG_HOIST,    4, {0xCE1126, 0x000000, 0xFFFFFF, 0x007A3D}, 0},
    {"PS", FLAG_HOIST,    4, {0xEE2A35, 0x000000, 0xFFFFFF, 0x009736}, 0},
    {"SD", FLAG_HOIST,    4, {0x007229, 0xD21034, 0xFFFFFF, 0x000000}, 0},
    {"BS", FLAG_HOIST,    4, {0x000000, 0x00778B, 0xFFC72C, 0x00778B}, 0},
    {"TR", FLAG_CRESCENT, 2, {0xE30A17, 0xFFFFFF}, 0},
    {"US", FLAG_CUSTOM,  0, {}, 0},
    {"GB", FLAG_CUSTOM,  0, {}, 0},
    {"AU", FLAG_CUSTOM,  0, {}, 0},
    {"NZ", FLAG_CUSTOM,  0, {}, 0},
    {"CA", FLAG_CUSTOM,  0, {}, 0},
    {"BR", FLAG_CUSTOM,  0, {}, 0},
    {"KR", FLAG_CUSTOM,  0, {}, 0},
    {"IL", FLAG_CUSTOM,  0, {}, 0},
    {"GR", FLAG_CUSTOM,  0, {}, 0},
    {"IN", FLAG_CUSTOM,  0, {}, 0},
    {"CN", FLAG_CUSTOM,  0, {}, 0},
    {"CL", FLAG_CUSTOM,  0, {}, 0},
    {"LAN", FLAG_CUSTOM, 0, {}, 0},
};

// Colours for the derived designs.
static const uint32_t FLAG_PALETTE[] = {0xC8102E, 0xFFFFFF, 0x003893, 0x00843D, 0xFCD116,
                                        0x111111, 0x5BA4E6, 0xF58220, 0x7B1E3A};
// Derived designs take their colours modulo this count, so adding or removing a palette entry
// redraws most of them. It must stay at three or more, or the search for a third distinct colour
// in derived_design could not end.
static const int FLAG_PALETTE_N = sizeof FLAG_PALETTE / sizeof FLAG_PALETTE[0];

static RasterColor rgb(uint32_t hex)
{
    return raster_rgb(hex);
}

// Splits the whole flag into n equal bands and covers it completely, so no background fill is
// needed. With n = 3 and horizontal bands the edges fall at 0, 15.33, 30.67 and 46.
static void stripes(Canvas& f, bool vertical, int n, const uint32_t* col)
{
    // Each band ends at the same expression the next one starts from, so rounding cannot open a
    // gap between them.
    for (int i = 0; i < n; i++) {
        if (vertical)
            raster_fill(f, raster_rect(FW * i / n, 0, FW * (i + 1) / n, FH), rgb(col[i]));
        else
            raster_fill(f, raster_rect(0, FH * i / n, FW, FH * (i + 1) / n), rgb(col[i]));
    }
}

// Draws the field, then the cross, then the optional inner cross, each over the last. The inner
// colour is ignored when has_inner is false, so callers may pass an unused entry.
static void nordic(Canvas& f, uint32_t field, uint32_t cross, uint32_t inner, bool has_inner)
{
    // The upright sits left of centre: 46 * 0.5 * 0.85 + 2 = 21.55, against a flag centre of 35.
    float cx = FH * 0.5f * 0.85f + 2, cy = FH / 2;
    raster_fill(f, raster_rect(0, 0, FW, FH), rgb(field));
    // This is half the width of an arm. A plain cross is 9 wide; one with an inner cross is 11, so
    // the inner 5 leaves 3 of the outer colour on either side.
    float w = has_inner ? 5.5f : 4.5f;
    raster_fill(f, raster_rect(cx - w, 0, cx + w, FH), rgb(cross));
    raster_fill(f, raster_rect(0, cy - w, FW, cy + w), rgb(cross));
    if (has_inner) {
        raster_fill(f, raster_rect(cx - 2.5f, 0, cx + 2.5f, FH), rgb(inner));
        raster_fill(f, raster_rect(0, cy - 2.5f, FW, cy + 2.5f), rgb(inner));
    }
}

// The union flag drawn into (x, y, w, h), clipped to that rectangle.
static void union_flag(Canvas& f, float x, float y, float w, float h)
{
    // The diagonals run from corner to corner, so their thick ends would stick out of the
    // rectangle. Clipping matters most when the flag is a canton with other artwork around it.
    RasterShape clip = raster_rect(x, y, x + w, y + h);
    // Stroke widths are given for a full-height flag and scaled by height: 1 for GB, and 23 / 46 =
    // 0.5 for the cantons of AU and NZ.
    float k = h / FH;
    auto fill = [&](const RasterShape& s, uint32_t c) { raster_fill(f, raster_intersect(s, clip), rgb(c)); };
    fill(clip, 0x012169);
    // Both white diagonals go down before either red one, so that no white stroke cuts a red one
    // where they cross.
    fill(raster_segment(x, y, x + w, y + h, 9 * k), 0xFFFFFF);
    fill(raster_segment(x + w, y, x, y + h, 9 * k), 0xFFFFFF);
    fill(raster_segment(x, y, x + w, y + h, 3 * k), 0xC8102E);
    fill(raster_segment(x + w, y, x, y + h, 3 * k), 0xC8102E);
    // The upright cross comes after the diagonals because it has to cover them at the centre. Its
    // white arms are 14 wide and the red ones 8, which leaves a 3-wide white edge at full size.
    fill(raster_rect(x, y + h / 2 - 7 * k, x + w, y + h / 2 + 7 * k), 0xFFFFFF);
    fill(raster_rect(x + w / 2 - 7 * k, y, x + w / 2 + 7 * k, y + h), 0xFFFFFF);
    fill(raster_rect(x, y + h / 2 - 4 * k, x + w, y + h / 2 + 4 * k), 0xC8102E);
    fill(raster_rect(x + w / 2 - 4 * k, y, x + w / 2 + 4 * k, y + h), 0xC8102E);
}

// Subtracts a shrunken copy of the shape from the shape itself, so the line lies inside the
// original edge and the outer size does not change.
static RasterShape outline_of(const RasterShape& s, float width)
{
    return raster_subtract(s, raster_grow(s, -width));
}

static void draw_lan(Canvas& f)
{
    // A monitor on a network bus with three nodes.
    raster_fill(f, raster_rect(0, 0, FW, FH), rgb(0x22303e));
    RasterColor line = rgb(0xE8F0F8), node = rgb(0x4FD0E0);
    raster_fill(f, raster_round_rect(24, 4, 46, 19, 2), line);
    // The screen is inset 2.5 on each side of the monitor body, which leaves the body showing as a
    // bezel.
    raster_fill(f, raster_rect(26.5f, 6.5f, 43.5f, 16.5f), rgb(0x2F7FB0));
    raster_fill(f, raster_rect(33, 19, 37, 23), line);
    raster_fill(f, raster_rect(29, 22, 41, 24), line);
    // The stem runs down to 31 and the bus starts at 30; this overlap, like the one between bus
    // and drops at 32, keeps the joints closed.
    raster_fill(f, raster_rect(34, 24, 36, 31), line);
    raster_fill(f, raster_rect(12, 30, 58, 32.5f), line);
    for (float x : {13.0f, 35.0f, 57.0f}) {
        raster_fill(f, raster_rect(x - 1, 32, x + 1, 35), line);
        raster_fill(f, raster_round_rect(x - 5, 35, x + 5, 42, 1.5f), node);
    }
}

// Draws the flags that do not fit a shared kind, matching the code by its text. A code with no
// branch leaves the canvas untouched, so each custom row in the table needs one here.
static void draw_custom(Canvas& f, const std::string& code)
{
    float cx = FW / 2, cy = FH / 2;
    if (code == "US") {
        // Seven stripes stand in for thirteen, as thirteen would be only about 3.5 texels each. An
        // odd count keeps red at both the top and the bottom.
        for (int i = 0; i < 7; i++)
            raster_fill(f, raster_rect(0, FH * i / 7, FW, FH * (i + 1) / 7), rgb(i % 2 ? 0xFFFFFF : 0xB22234));
        // The height is four of the seven stripes, about 26.3, so the canton's lower edge meets a
        // stripe edge.
        raster_fill(f, raster_rect(0, 0, 29, FH * 4 / 7), rgb(0x3C3B6E));
        // Four rows of five dots; odd rows shift right by 2.75, half the 5.5 spacing, to give a
        // staggered pattern.
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 5; i++)
                raster_fill(f, raster_circle(3.5f + i * 5.5f + (j % 2) * 2.75f, 3.3f + j * 5.6f, 1.1f), rgb(0xFFFFFF));
    } else if (code == "GB") {
        union_flag(f, 0, 0, FW, FH);
    } else if (code == "AU" || code == "NZ") {
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(code == "AU" ? 0x00247D : 0x012169));
        // Half of each side keeps the proportions of the full flag, so the diagonals keep their
        // angle.
        union_flag(f, 0, 0, FW / 2, FH / 2);
        if (code == "AU") {
            raster_fill(f, raster_star(FW / 4, FH * 0.75f, 6, 2.8f, 7, 0), rgb(0xFFFFFF));
            // The entry with x = 56 is the small five-pointed star; the loop recognises it by that
            // exact value. If it moves sideways, both comparisons in the loop must change with it.
            const float st[5][2] = {{52, 8}, {60, 20}, {45, 22}, {52, 38}, {56, 27}};
            for (const auto& s : st)
                raster_fill(f, raster_star(s[0], s[1], s[0] == 56 ? 1.8f : 3, 1.3f, s[0] == 56 ? 5 : 7, 0), rgb(0xFFFFFF));
        } else {
            const float st[4][2] = {{52, 9}, {60, 20}, {45, 22}, {52, 37}};
            for (const auto& s : st) {
                // The larger white star goes first and the red one over it, so the white remains
                // as a border.
                raster_fill(f, raster_star(s[0], s[1], 4.2f, 1.9f, 5, 0), rgb(0xFFFFFF));
                raster_fill(f, raster_star(s[0], s[1], 3, 1.3f, 5, 0), rgb(0xC8102E));
            }
        }
    } else if (code == "CA") {
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(0xFFFFFF));
        raster_fill(f, raster_rect(0, 0, FW / 4, FH), rgb(0xD52B1E));
        raster_fill(f, raster_rect(FW * 3 / 4, 0, FW, FH), rgb(0xD52B1E));
        // An eleven-pointed star serves as the leaf, and the narrow rectangle below it as the
        // stalk.
        raster_fill(f, raster_star(cx, cy - 1, 12, 6.5f, 11, 0), rgb(0xD52B1E));
        raster_fill(f, raster_rect(cx - 1, cy + 6, cx + 1, cy + 14), rgb(0xD52B1E));
    } else if (code == "BR") {
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(0x009739));
        raster_fill(f, raster_polygon({{cx, 5}, {FW - 6, cy}, {cx, FH - 5}, {6, cy}}), rgb(0xFEDD00));
        // Kept as a shape because it is used twice: to fill the globe and to trim the band to it.
        RasterShape disc = raster_circle(cx, cy, 10);
        raster_fill(f, disc, rgb(0x012169));
        // The band is a piece of a much larger ring centred at (31, 45), below the globe. Without
        // the intersection the rest of the ring would run across the diamond and the field.
        raster_fill(f, raster_intersect(raster_ring(cx - 4, cy + 22, 24, 2.2f), disc), rgb(0xFFFFFF));
    } else if (code == "KR") {
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(0xFFFFFF));
        // The two-colour swirl is built in layers: a blue disc, its upper half in red, then a red
        // circle on the left and a blue one on the right. The small radius of 5.5 is half of 11,
        // so each circle reaches from the centre to the rim and bends the straight dividing line
        // into an S.
        RasterShape disc = raster_circle(cx, cy, 11);
        raster_fill(f, disc, rgb(0x0047A0));
        raster_fill(f, raster_intersect(disc, raster_rect(0, 0, FW, cy)), rgb(0xCD2E3A));
        raster_fill(f, raster_circle(cx - 5.5f, cy, 5.5f), rgb(0xCD2E3A));
        raster_fill(f, raster_circle(cx + 5.5f, cy, 5.5f), rgb(0x0047A0));
        // Trigram bars in the four corners, square to the diagonals.
        const float corners[4][2] = {{12, 9}, {FW - 12, 9}, {12, FH - 9}, {FW - 12, FH - 9}};
        for (const auto& c : corners) {
            // (ux, uy) is the unit vector from the flag's centre to the corner group, and (px, py)
            // is at right angles to it. The groups must stay away from the centre, since len is a
            // divisor.
            float dx = c[0] - cx, dy = c[1] - cy, len = std::hypot(dx, dy);
            float ux = dx / len, uy = dy / len, px = -uy, py = ux;
            for (int k = -1; k <= 1; k++) {
                // The three bars are 2.8 apart along the diagonal, and each reaches 4.5 to either
                // side of it.
                float bx = c[0] + ux * k * 2.8f, by = c[1] + uy * k * 2.8f;
                raster_fill(f, raster_segment(bx - px * 4.5f, by - py * 4.5f, bx + px * 4.5f, by + py * 4.5f, 1.7f), rgb(0x000000));
            }
        }
    } else if (code == "IL") {
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(0xFFFFFF));
        raster_fill(f, raster_rect(0, 4, FW, 10), rgb(0x0038B8));
        raster_fill(f, raster_rect(0, FH - 10, FW, FH - 4), rgb(0x0038B8));
        float r = 9;
        // Two outlined triangles make the star, the second turned half a circle from the first.
        for (float a : {0.0f, PI}) {
            std::vector<RasterPoint> tri;
            for (int i = 0; i < 3; i++) {
                // Subtracting a quarter turn puts the first corner straight up, since y grows
                // downwards: for a = 0 it is at (35, 14). The other two follow at thirds of a
                // circle.
                float t = a - PI / 2 + i * 2 * PI / 3;
                tri.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
            }
            raster_fill(f, outline_of(raster_polygon(tri), 1.8f), rgb(0x0038B8));
        }
    } else if (code == "GR") {
        for (int i = 0; i < 9; i++)
            raster_fill(f, raster_rect(0, FH * i / 9, FW, FH * (i + 1) / 9), rgb(i % 2 ? 0xFFFFFF : 0x0D5EAF));
        // The canton is five of the nine stripes high, about 25.6, so it ends on a stripe edge. It
        // is filled after the stripes to hide them before the white cross goes on.
        float s = FH * 5 / 9;
        raster_fill(f, raster_rect(0, 0, s, s), rgb(0x0D5EAF));
        raster_fill(f, raster_rect(s / 2 - 2.5f, 0, s / 2 + 2.5f, s), rgb(0xFFFFFF));
        raster_fill(f, raster_rect(0, s / 2 - 2.5f, s, s / 2 + 2.5f), rgb(0xFFFFFF));
    } else if (code == "IN") {
        const uint32_t c[3] = {0xFF9933, 0xFFFFFF, 0x138808};
        stripes(f, false, 3, c);
        raster_fill(f, raster_ring(cx, cy, 5.5f, 1.6f), rgb(0x000080));
        raster_fill(f, raster_circle(cx, cy, 1.4f), rgb(0x000080));
    } else if (code == "CN") {
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(0xEE1C25));
        raster_fill(f, raster_star(12, 12, 7.5f, 3, 5, 0), rgb(0xFFFF00));
        const float st[4][2] = {{23, 4.5f}, {27.5f, 9}, {27.5f, 15}, {23, 19.5f}};
        for (const auto& s : st)
            raster_fill(f, raster_star(s[0], s[1], 2.6f, 1.1f, 5, 0.3f), rgb(0xFFFF00));
    } else if (code == "CL") {
        raster_fill(f, raster_rect(0, 0, FW, FH / 2), rgb(0xFFFFFF));
        raster_fill(f, raster_rect(0, FH / 2, FW, FH), rgb(0xD52B1E));
        // The canton is a square, 23 on each side, and the star sits at its centre.
        raster_fill(f, raster_rect(0, 0, FH / 2, FH / 2), rgb(0x0039A6));
        raster_fill(f, raster_star(FH / 4, FH / 4, 6, 2.4f, 5, 0), rgb(0xFFFFFF));
    } else if (code == "LAN") {
        draw_lan(f);
    }
}

// Draws a table entry or a derived design onto a flag-sized canvas. Every shared kind covers the
// whole canvas before adding details.
static void draw_design(Canvas& f, const FlagDesign& d)
{
    float cx = FW / 2, cy = FH / 2;
    switch (d.kind) {
    case FLAG_H:
    case FLAG_V:
        stripes(f, d.kind == FLAG_V, d.n, d.col);
        break;
    case FLAG_NORDIC:
        // An unused third colour is zero, so it is the count, not the colour, that tells whether
        // there is an inner cross; a black one would otherwise be lost.
        nordic(f, d.col[0], d.col[1], d.col[2], d.n > 2);
        break;
    case FLAG_CROSS:
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(d.col[0]));
        raster_fill(f, raster_rect(cx - 4, cy - 14, cx + 4, cy + 14), rgb(d.col[1]));
        raster_fill(f, raster_rect(cx - 14, cy - 4, cx + 14, cy + 4), rgb(d.col[1]));
        break;
    case FLAG_DISC:
    case FLAG_DISC_OFF:
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(d.col[0]));
        raster_fill(f, raster_circle(d.kind == FLAG_DISC ? cx : cx - 4, cy, 13), rgb(d.col[1]));
        break;
    case FLAG_STAR:
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(d.col[0]));
        raster_fill(f, raster_star(cx, cy + 1, 14, 5.6f, 5, 0), rgb(d.col[1]));
        break;
    case FLAG_HOIST:
        // Skips the triangle's colour and stripes the flag with the rest. The triangle must
        // follow, because the stripes run the full width; its tip is at (31.5, 23).
        stripes(f, false, d.n - 1, d.col + 1);
        raster_fill(f, raster_polygon({{0, 0}, {FW * 0.45f, cy}, {0, FH}}), rgb(d.col[0]));
        break;
    case FLAG_CRESCENT:
        raster_fill(f, raster_rect(0, 0, FW, FH), rgb(d.col[0]));
        // The cut-out circle is smaller and 3.5 further right, so the crescent is thickest at the
        // left, from 14 to 19.9, and opens towards the star.
        raster_fill(f, raster_subtract(raster_circle(26, cy, 12), raster_circle(29.5f, cy, 9.6f)), rgb(d.col[1]));
        raster_fill(f, raster_star(41, cy, 6, 2.4f, 5, -PI / 2), rgb(d.col[1]));
        break;
    case FLAG_CUSTOM:
        draw_custom(f, d.code);
        break;
    }
    // Applies to any kind and comes after the switch so that the disc lies on top. The rim is the
    // same colour darkened to 0.7.
    if (d.emblem) {
        raster_fill(f, raster_circle(cx, cy, 6.5f), rgb(d.emblem));
        raster_fill(f, raster_ring(cx, cy, 6.5f, 1.2f), raster_scale(rgb(d.emblem), 0.7f));
    }
}

// FNV-1a over the letters, then one more mix through raster_hash. It depends on nothing but the
// code, and changing any constant here redraws the derived flags. The cast keeps the byte value
// from depending on whether char is signed.
static uint32_t code_hash(const char* code)
{
    uint32_t h = 2166136261u;
    for (const char* p = code; *p; p++)
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return raster_hash(h);
}

// A derived design: two or three palette colours in stripes, plus a disc, a cross or a
// hoist triangle for some codes. Neighbouring colours always differ.
static FlagDesign derived_design(const char* code)
{
    uint32_t h = code_hash(code);
    // The empty list zeroes all six colours. The code pointer is stored, not copied, so the string
    // must outlive the design.
    FlagDesign d = {code, FLAG_H, 3, {}, 0};
    int a = h % FLAG_PALETTE_N;
    // The step from a is 1 to 8 out of 9 entries, so it can never come back to a. For example, a =
    // 2 with the largest step gives 10 % 9 = 1.
    int b = (a + 1 + (h >> 4) % (FLAG_PALETTE_N - 1)) % FLAG_PALETTE_N;
    int c = (h >> 8) % FLAG_PALETTE_N;
    // Moves on to the next free entry, wrapping at the end. Since only two entries are taken, two
    // steps are enough.
    while (c == a || c == b)
        c = (c + 1) % FLAG_PALETTE_N;
    d.col[0] = FLAG_PALETTE[a];
    d.col[1] = FLAG_PALETTE[b];
    d.col[2] = FLAG_PALETTE[c];
    // Eight equal outcomes: two each for three horizontal and three vertical stripes, one each for
    // the other four designs.
    switch ((h >> 16) % 8) {
    case 0:
    case 1:
        d.kind = FLAG_H;
        break;
    case 2:
    case 3:
        d.kind = FLAG_V;
        break;
    case 4:
        d.kind = FLAG_H;
        d.n = 2;
        // The third colour, no longer needed as a stripe, becomes the disc, so it differs from
        // both stripes. No palette entry is zero, so the disc is never dropped.
        d.emblem = FLAG_PALETTE[c];
        break;
    case 5:
        d.kind = FLAG_NORDIC;
        break;
    case 6:
        d.kind = FLAG_HOIST;
        // The first colour goes to the triangle, leaving stripes of second, third and second
        // colour; n is 4 to count all of these.
        d.col[3] = d.col[1];
        d.n = 4;
        break;
    default:
        d.kind = FLAG_V;
        d.n = 2;
        break;
    }
    return d;
}

// Returns the table's own entry, or null when the code has none and needs a derived design. The
// whole string is compared, so LA does not match LAN.
static const FlagDesign* known_design(const char* code)
{
    for (const FlagDesign& d : FLAG_DESIGNS)
        if (std::strcmp(d.code, code) == 0)
            return &d;
    return nullptr;
}

// Frames the flag and lays a soft light over it, then copies it into its atlas cell.
static void place(Canvas& atlas, Canvas& f, int cell_x, int cell_y)
{
    // A one-texel bevel: flat colours keep the atlas small.
    raster_fill(f, raster_rect(0, 0, FW, 1), RasterColor{1, 1, 1, 0.3f});
    // Starts at 1 because the top strip has already lightened the corner. The right-hand strip
    // stops short of the bottom one for the same reason, so the darkest corner is not shaded
    // twice.
    raster_fill(f, raster_rect(0, 1, 1, FH), RasterColor{1, 1, 1, 0.2f});
    raster_fill(f, raster_rect(0, FH - 1, FW, FH), RasterColor{0, 0, 0, 0.25f});
    raster_fill(f, raster_rect(FW - 1, 0, FW, FH - 1), RasterColor{0, 0, 0, 0.18f});
    // Fills the full 72 × 48 cell first; copying the 70 × 46 flag one texel in leaves this dark
    // colour as the frame.
    raster_fill(atlas, raster_rect(cell_x, cell_y, cell_x + ASSETS_FLAG_W, cell_y + ASSETS_FLAG_H), rgb(0x1a1c20));
    raster_blit(atlas, f, cell_x + 1, cell_y + 1);
}

void assets_draw_flags(Canvas& atlas, const RasterFont& font)
{
    const int count = sizeof FLAG_CODES / sizeof FLAG_CODES[0];
    for (int n = 0; n < count; n++) {
        // A new canvas for each code, so nothing from the previous flag can show through.
        Canvas f = raster_canvas(static_cast<int>(FW), static_cast<int>(FH));
        const FlagDesign* known = known_design(FLAG_CODES[n]);
        // Either way the result is a temporary copy that lives until draw_design returns.
        draw_design(f, known ? *known : derived_design(FLAG_CODES[n]));
        // Cells fill left to right, then down: n = 15 is column 1 of row 1, at (72, 48).
        place(atlas, f, (n % ASSETS_FLAG_COLUMNS) * ASSETS_FLAG_W, (n / ASSETS_FLAG_COLUMNS) * ASSETS_FLAG_H);
    }
    // Codes not in the table: a grey flag with a question mark.
    Canvas f = raster_canvas(static_cast<int>(FW), static_cast<int>(FH));
    raster_fill(f, raster_rect(0, 0, FW, FH), rgb(0x8a8f96));
    float size = 40;
    float w = raster_text_width(font, "?", size);
    // The glyph goes into a mask so that one shape can be used twice, grown by 1.5 for a dark
    // outline and then as it is in white. In the other order the outline would cover the glyph.
    RasterMask q = raster_mask(f.w, f.h);
    raster_mask_text(q, font, "?", (FW - w) / 2, FH / 2 + 13, size);
    raster_fill_mask(f, raster_mask_grow(q, 1.5f), raster_solid(rgb(0x3a3d42)));
    raster_fill_mask(f, q, raster_solid(rgb(0xFFFFFF)));
    place(atlas, f, 0, ASSETS_FLAG_UNKNOWN_Y);
}
