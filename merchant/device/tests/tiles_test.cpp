// Tile geometry per layout, the fixed tile sets, drawing and the drawn-tile table.
#include <string.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devfixture.h"
#include "mui/menuicons.h"
#include "mui/forms.h"
#include "mdevice/vqdisplay.h"
#include "mdevice/vqtiles.h"
#include "mdevice/vqwindow.h"
#include "simtest/models.h"

namespace {

// Each tile is written as left, right, top, bottom, key, so the horizontal pair comes before the
// vertical one. A whole table then compares as one string, and a mismatch prints all of its cells.
std::string dump(const TileKeyMap *t, int n) {
    std::ostringstream o;
    for (int i = 0; i < n; ++i)
        o << "(" << t[i].left << "," << t[i].right << "," << t[i].top << "," << t[i].bottom << "," << t[i].key << ")";
    return o.str();
}

// Fixture with two ways in. start() brings up a simulated terminal with its display, which drawing
// needs, while layout() only fills the globals the geometry is computed from. Both finish with
// initTiles(), which must come after Display_SetGeometry() for the tables to follow the chosen
// width.
class Tiles : public devtest::DeviceTerminal {
  protected:
    void SetUp() override {
        DeviceTerminal::SetUp();
        // The canvases and the drawn-tile count are globals that outlive a case, so they are
        // cleared before each one.
        _Canvas[0] = _Canvas[1] = nullptr;
        tileCounter = 0;
    }
    void TearDown() override {
        // Tiles go first, then the windows, then the font, and the base fixture last, because all
        // of these belong to the library instance of this case.
        Vq_CleareTileItems();
        Vq_DestroyWindow(0);
        Vq_DestroyWindow(1);
        if (sg_font) QelDestroyFont(sg_font);
        // The pointer is global too. Left set, it would make the next case's TearDown destroy the
        // same font again.
        sg_font = nullptr;
        DeviceTerminal::TearDown();
    }
    void start(const char *model) {
        // A failed ASSERT in this helper returns from the helper only. The calling test goes on,
        // so its later failures may merely follow from this one.
        ASSERT_TRUE(simtest::apply_model(term, model));
        ftktest::install_fonts(term);
        log_close_all();
        ASSERT_EQ(VqDisplayInit(), 0);
        keys_open_ = true;
        // The width is read only after VqDisplayInit(), once the chosen model has been applied.
        Display_SetGeometry(Display_Size_Types.screenWidth);
        MessageInit();
        initTiles();
        QelWaitIdle(0);
    }
    // Geometry without the UI library.
    void layout(int modelCode, uint8_t touchFlag, int width) {
        facility.modelCode = modelCode;
        facility.touch = touchFlag;
        // A fresh structure keeps sizes of an earlier layout from leaking into this one, as the
        // table test calls layout() several times in one case.
        Display_Size_Types = DisplaySizeTypes{};
        Display_Size_Types.screenWidth = width;
        Display_Size_Types.screenHeight = width == 320 ? 240 : width == 240 ? 320 : 800;
        Display_SetGeometry(width);
        initTiles();
    }
};

// Each row holds a model, touch flag and width with the expected dumps. At width 480, for example,
// three idle cells are 160 wide and four paging cells 120 wide.
TEST_F(Tiles, TablesOfTheThreeLayouts) {
    struct Row {
        int model, touch, width;
        const char *idle, *npr, *okc, *paging, *save, *page12, *first9, *form2;
    } rows[] = {
        {4, 1, 480, "(0,160,626,690,59)(160,320,626,690,61)(320,480,626,690,60)",
         "(0,148,0,64,14)(0,160,626,690,61)(320,480,626,690,62)", "(0,184,626,690,223)(360,480,626,690,28)",
         "(0,120,626,690,103)(120,240,626,690,108)(240,360,626,690,223)(360,480,626,690,28)", "(0,480,540,622,59)",
         "(10,238,75,343,2)(240,468,75,343,3)(10,238,347,615,4)(240,468,347,615,5)", "(0,480,70,152,2)(0,480,152,234,3)",
         "(0,480,0,82,2)(0,480,82,164,3)"},
        {1, 1, 240, "(0,80,226,258,59)(80,160,226,258,61)(160,240,226,258,60)",
         "(0,80,0,32,14)(0,80,258,290,61)(160,240,258,290,62)", "(0,96,226,258,223)(180,240,226,258,28)",
         "(0,60,226,258,103)(60,120,226,258,108)(120,180,226,258,223)(180,240,226,258,28)", "(0,240,258,290,59)",
         "(10,119,37,146,2)(121,230,37,146,3)(10,119,150,259,4)(121,230,150,259,5)", "(0,240,32,64,2)(0,240,64,96,3)",
         "(0,240,0,32,2)(0,240,32,64,3)"},
        // Keypad layout: the 480-pixel cells on the bar 226 to 258.
        {0, 0, 320, "(0,160,226,258,59)(160,320,226,258,61)(320,480,226,258,60)",
         "(0,80,0,32,14)(0,160,226,258,61)(320,480,226,258,62)", "(0,96,226,258,223)(360,480,226,258,28)",
         "(0,120,226,258,103)(120,240,226,258,108)(240,360,226,258,223)(360,480,226,258,28)", "(0,320,240,272,59)",
         "(10,119,37,146,2)(121,230,37,146,3)(10,119,150,259,4)(121,230,150,259,5)", "(0,320,32,64,2)(0,320,64,96,3)",
         "(0,320,0,32,2)(0,320,32,64,3)"},
    };
    // The rows run one after another without a reset, so this also shows that initTiles()
    // overwrites what the previous layout left in the tables.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.width);
        layout(r.model, static_cast<uint8_t>(r.touch), r.width);
        EXPECT_EQ(dump(tkm_MENU_Idle, 3), r.idle);
        EXPECT_EQ(dump(tkm_MENU_NextPrevReturn, 3), r.npr);
        EXPECT_EQ(dump(tkm_MSG_Btns_OK_Cancel, 2), r.okc);
        EXPECT_EQ(dump(tkm_MSG_Btns_Paging_OK_Cancel, 4), r.paging);
        EXPECT_EQ(dump(tkm_MENU_Save, 1), r.save);
        // The 24 entries are six pages of four. Page 2 starts at entry 8, and every page repeats
        // the same four rectangles and the keys 2 to 5.
        for (int page = 0; page < 6; ++page) EXPECT_EQ(dump(tkm_MENU_12Item + 4 * page, 4), r.page12);
        EXPECT_EQ(dump(tkm_MENU_9ItemNoIcon, 2), r.first9);
        // The header variants are compared with the plain table instead of with literals, so a
        // change to the plain geometry must be carried over to them as well.
        EXPECT_EQ(dump(tkm_MENU_9ItemNoIconFormHeaderAmtText, 9), dump(tkm_MENU_9ItemNoIcon, 9));
        EXPECT_EQ(dump(tkm_MENU_9ItemNoIconFormHeaderText, 7), dump(tkm_MENU_9ItemNoIcon, 7));
        EXPECT_EQ(dump(tkm_MENU_9ItemNoIconForm, 2), r.form2);
        EXPECT_EQ(tkm_MENU_9ItemNoIcon[8].key, 10);
        // The disabled variant keeps all three rectangles but gives the second and third cells key
        // 0. The first keeps its key 14.
        TileKeyMap dis[3];
        memcpy(dis, tkm_MENU_NextPrevReturn, sizeof dis);
        dis[1].key = dis[2].key = 0;
        EXPECT_EQ(dump(tkm_MENU_NextPrevReturnDisable, 3), dump(dis, 3));
    }
}

TEST_F(Tiles, FixedSetsAndIds) {
    layout(0, 0, 320);  // field 0 is 5
    // The highest id checked below is 59, so the counter stands one past it.
    EXPECT_EQ(tileCodeCounter, 60);
    EXPECT_EQ(Make_Tile("x", tkm_MENU_12Item, 1, 1, 0), nullptr);  // keypad: none
    // Thirty tiles share five rectangles while their ids run on: tile 7 sits on rectangle 2 and
    // still has id 7.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(i_ST_TILE_FormWithHeaderText[i].geometry, &tkm_MENU_9ItemNoIconFormHeaderText[i % 5]);
        EXPECT_EQ(i_ST_TILE_FormWithHeaderText[i].id, i);
    }
    // This set wraps after four rectangles, so tile 9 uses the second one (9 % 4 = 1).
    EXPECT_EQ(i_ST_TILE_Form[9].geometry, &tkm_MENU_9ItemNoIconForm[9 % 4]);
    EXPECT_EQ(i_ST_TILE_Form_Save[0].id, 49);
    EXPECT_EQ(i_ST_TILE_Form_Save[0].footerStyle, 2);
    // Entry 0 is the cancel tile and entry 1 the OK tile. The touch test below relies on that
    // order for both the tile set and its geometry.
    EXPECT_EQ(st_Tile_MSG_Btns_OK_Cancel[0].handler, &fn_frmCancel);
    EXPECT_EQ(st_Tile_MSG_Btns_OK_Cancel[1].text, BTN_ICON_OK);
    EXPECT_EQ(st_Tile_MSG_Btns_OK_Cancel[0].setSize, 2);
    EXPECT_EQ(st_Tile_MSG_Btns_NextPrev_OK_Cancel[0].handler, &fn_frmPrev);
    EXPECT_EQ(st_Tile_MSG_Btns_NextPrev_OK_Cancel[3].id, 59);
    EXPECT_EQ(st_Tile_MSG_Btns_UpDown_OK_Cancel[2].keep, 1);
}

TEST_F(Tiles, TouchPageSoftKeysAndTheOkKey) {
    start("v590");
    Vq_UI_CreateNewWindow(0);
    Vq_UI_CreateNewWindow(1);
    std::vector<MenuTile *> icons;
    for (int i = 0; i < 4; ++i) {
        icons.push_back(Make_Tile("./res/menu/icon.png", &tkm_MENU_12Item[i], 1, 1, 0));
        ASSERT_NE(icons.back(), nullptr);
        drawTile(icons.back(), 0, "Sale", 0, 0, 3);
    }
    MenuTile *ret = Make_Tile("", &tkm_MENU_NextPrevReturn[0], 0, 0, 0);
    drawTile(ret, 0x40, "Back", 0, 0, 3);
    display_SetFooterTile(st_Tile_MSG_Btns_OK_Cancel);
    drawTile(i_ST_TILE_Form_Save, 1, "Save", 1, 1, 3);
    // Four icons, the return tile, two footer tiles and the save tile make 8. They are entered in
    // drawing order, so the OK tile, the second of the footer, has index 6.
    EXPECT_EQ(tileCounter, 8);
    EXPECT_EQ(Vq_findExists(st_Tile_MSG_Btns_OK_Cancel[1].id), 6);
    QelWaitIdle(1);

    // The OK tile (180..240, 226..258 in the form window, below the 30-pixel status bar).
    const TileKeyMap &ok = tkm_MSG_Btns_OK_Cancel[1];
    // The touch goes to the middle of the tile in screen coordinates: x = (180 + 240) / 2 = 210
    // and y = (226 + 258) / 2 + 30 = 272.
    std::string at = " 0 " + std::to_string((ok.left + ok.right) / 2) + " " + std::to_string((ok.top + ok.bottom) / 2 + 30);
    term.ctl("touch down" + at);
    usleep(30000);
    term.ctl("touch up" + at);
    int key = 0;
    // The key arrives asynchronously, so it is polled for about 400 ms. If none comes, key stays 0
    // and the check fails.
    for (int i = 0; i < 200 && QelHasKey() != 1; ++i) usleep(2000);
    if (QelHasKey() == 1) key = QelGetKey();
    EXPECT_EQ(key, 28);

    // A kept tile drawn again at the same left edge is shown again; moved, it is redrawn in place.
    QelCanvas *before = _TitleItems[0].button;
    // The same button pointer afterwards shows that the entry was reused and not built again.
    drawTile(icons[0], 0, "Sale", 0, 0, 3);
    EXPECT_EQ(_TitleItems[0].button, before);
    // The left edge moves from 10 to 121, which no longer matches the entry. It is redrawn under
    // the same index, so the count stays at 8.
    icons[0]->geometry = &tkm_MENU_12Item[1];
    drawTile(icons[0], 0, "Sale", 0, 0, 3);
    EXPECT_EQ(tileCounter, 8);
    EXPECT_EQ(_TitleItems[0].geometry, &tkm_MENU_12Item[1]);
    for (MenuTile *m : icons) {
        free(m->text);
        free(m);
    }
    free(ret);
}

TEST_F(Tiles, FullTableReusesTheOldestHiddenEntry) {
    start("v480");  // small buttons on the root canvas: quick to make
    MenuTile t = i_ST_TILE_Form[0];
    // The table keeps a pointer to the geometry, so the rectangle is static and outlives the
    // drawing calls.
    static TileKeyMap tiny = {0, 2, 0, 2, 0};
    t.geometry = &tiny;
    for (int i = 0; i < TITLE_ITEMS; ++i) {
        // A new id for each draw makes it take an entry of its own, so entry i holds id 1000 + i.
        t.id = 1000 + i;
        drawTile(&t, 0, nullptr, 2, 0, 3);
    }
    EXPECT_EQ(tileCounter, TITLE_ITEMS);
    t.id = 5000;  // every button shown: nothing drawn
    drawTile(&t, 0, nullptr, 2, 0, 3);
    EXPECT_EQ(Vq_findExists(5000), -1);
    EXPECT_EQ(tileCounter, TITLE_ITEMS);

    // Hiding keeps the entries and the count, but makes them available for reuse.
    // Vq_CleareTileItems() further down empties the table instead.
    Vq_CleareTileItemsHide();
    drawTile(&t, 0, nullptr, 2, 0, 3);
    EXPECT_EQ(Vq_findExists(5000), 0);  // the oldest entry made room
    EXPECT_EQ(Vq_findExists(1000), -1);
    EXPECT_EQ(tileCounter, TITLE_ITEMS);
    t.id = 5001;
    drawTile(&t, 0, nullptr, 2, 0, 3);
    // Entry 0 now holds the tile just drawn, so the next oldest hidden one, entry 1, is replaced.
    EXPECT_EQ(Vq_findExists(5001), 1);
    Vq_CleareTileItems();
    EXPECT_EQ(tileCounter, 0);
}

// The number's side depends on both language and text. Language 1 puts it before Latin text and
// language 0 after it. For the high-byte text the sides swap, and behind it the digits are
// reversed, so 10 appears as "01".
TEST(TileCaptions, Numbered) {
    struct Row {
        unsigned char lang;
        int index, perPage, limit;
        const char *text, *want;
    } rows[] = {
        {1, 13, 6, 5, "Balance", "2. Ba"},
        {1, 0, 0, 49, "Balance", "1. Balance"},
        {0, 0, 6, 49, "Balance", "Balance.1 "},
        {0, 9, 0, 49, "\xC7\xE1\xDD", "10. \xC7\xE1\xDD"},
        {1, 9, 0, 49, "\xC7\xE1\xDD", "\xC7\xE1\xDD .01"},
        {0, 0, 6, 4, "Balance", "B.1 "},
    };
    // With 6 per page, index 13 becomes 13 % 6 + 1 = 2, while perPage 0 numbers straight through.
    // The limit counts the number too and shortens only the text: limit 4 leaves "B" before ".1 ".
    for (const Row &r : rows) {
        _TerminalLanguage = r.lang;
        char out[64];
        // The filler leaves no terminator in the buffer, so the comparison holds only if the
        // function writes its own.
        memset(out, 'Z', sizeof out);
        AddIndexToMenuItemText(r.index, r.perPage, r.text, out, r.limit);
        EXPECT_STREQ(out, r.want) << r.text << " " << int(r.lang);
    }
    _TerminalLanguage = 1;
}

}  // namespace
