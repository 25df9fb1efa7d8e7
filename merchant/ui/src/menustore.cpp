// The menu store: numbered menus of up to 60 items, their builder, finds by tag, sorting and
// release.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/termconfig.h"
#include "mui/menu.h"
#include "mui/uitrace.h"

// Keeps menus in one global array and fills, searches, trims and sorts them in place.
// Make_MenuItem prepares an item and FillMenu copies it in, allocating a menu's item block on
// first use; from then on the store owns the item's tile and frees it with the item. Lookup by
// tag, release and sorting stop at menu_limit, which follows dynamicItemFilled, so that counter
// has to cover the dynamic menus in use. MenuSorter belongs after filling, because it moves items
// and so invalidates positions found earlier.
MenuHeader _menus[MENU_COUNT];
int32_t dynamicItemFilled = MENU_FIRST_DYNAMIC;

namespace {

// Menus the store's loops cover.
int menu_limit() {
    int n = dynamicItemFilled + MENU_FIRST_DYNAMIC;
    return n > MENU_COUNT ? MENU_COUNT : n;
}

bool valid_menu(int menu) { return menu >= 0 && menu < MENU_COUNT; }

// Decimal value of n digit characters (non-digits count as 0, as the builder reads them).
int digits(const char *s, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : 0);
    return v;
}

// One connection-type clause at s (kind, two-digit length, value) against the terminal's type;
// -1 when the clause does not fit in the text.
int clause_matches(const char *s, size_t avail) {
    // A clause is one kind character, two length digits and the value: "2017" has length 01 and
    // value 7, needs 3 + 1 characters and matches connection type 7.
    if (avail < 3) return -1;
    int len = digits(s + 1, 2);
    if (static_cast<size_t>(3 + len) > avail) return -1;
    return digits(s + 3, len) == _TermConfig->connectionType ? 1 : 0;
}

void free_tile(MenuTile *tile) {
    if (!tile) return;
    free(tile->text);
    free(tile);
}

void drop(MenuHeader &m, int16_t reserved) {
    if (m.items) {
        for (int i = 0; i < m.count && i < MENU_ITEMS_MAX; ++i) free_tile(m.items[i].tile);
        free(m.items);
    }
    // The null pointer marks the menu as unbuilt, so FillMenu allocates a fresh block and restarts
    // the count at 0 on next use.
    m.items = nullptr;
    m.count = -1;
    m.firstVisible = -1;
    m.reserved16 = reserved;
}

}  // namespace

void Make_MenuItem(MenuItem *out, const char *title, MenuHandler handler, int32_t parameter, int32_t tag,
                   int16_t orderKey, uint8_t visible, const char *condition, MenuTile *tile) {
    memset(out, 0, sizeof *out);
    out->tag = tag == 0 ? MENU_NO_TAG : tag;
    out->handler = handler;
    out->parameter = parameter;
    out->tile = tile;
    out->orderKey = orderKey < 0 ? MENU_LAST_KEY : orderKey;
    out->visible = visible;
    if (condition && condition[0]) {
        // Host-supplied texts may be longer than the field: cut, never copied whole.
        snprintf(out->condition, sizeof out->condition, "%.*s", MENU_COND_LEN, condition);
        const char *c = out->condition;
        size_t len = strlen(c);
        if (c[0] == '2') {
            int first = clause_matches(c, len);
            if (first == 1) {
                out->visible = 1;
            } else {
                out->visible = 0;
                // The second clause is looked for at offset 4, which presumes a one-digit value in
                // the first: "20162017" shows the item for connection type 6 or 7.
                if (len > 7 && c[4] == '2' && clause_matches(c + 4, len - 4) == 1) out->visible = 1;
            }
        }
    }
    if (title && title[0]) snprintf(out->title, sizeof out->title, "%.*s", MENU_TITLE_LEN, title);
}

int FillMenu(MenuHeader *menus, MenuItem item, int menu) {
    if (!valid_menu(menu)) return -1;
    MenuHeader &m = menus[menu];
    if (!m.items) {
        m.items = static_cast<MenuItem *>(calloc(MENU_ITEMS_MAX, sizeof(MenuItem)));
        if (!m.items) return -1;
        m.count = 0;
        m.firstVisible = -1;
        m.reserved16 = -2;
        if (menu >= MENU_FIRST_DYNAMIC) ++dynamicItemFilled;
    }
    if (m.count >= MENU_ITEMS_MAX) {
        static bool logged = false;
        if (!logged) fprintf(stderr, "menu %d full: item \"%s\" refused\n", menu, item.title);
        logged = true;
        free_tile(item.tile);
        return -1;
    }
    m.items[m.count] = item;
    m.current = 0;
    m.previous = -1;
    m.reservedByte = 1;
    if (m.firstVisible < 0 && item.visible == 1) m.firstVisible = static_cast<int16_t>(m.count);
    ++m.count;
    return 0;
}

int32_t *GetMenueIndex(int32_t tag) {
    // One static result serves all calls, so a caller has to read it before searching again. The
    // first match in menu order, then item order, wins; a missing tag gives four times -1.
    static int32_t result[4];
    int limit = menu_limit();
    for (int n = 0; n < limit; ++n) {
        const MenuHeader &m = _menus[n];
        if (!m.items || m.count <= 0) continue;
        for (int i = 0; i < m.count; ++i) {
            if (m.items[i].tag != tag) continue;
            result[0] = n;
            result[1] = i;
            result[2] = m.items[i].parameter;
            result[3] = m.previous;
            return result;
        }
    }
    for (auto &r : result) r = -1;
    return result;
}

void HideShowMenu(int menu, int32_t tag, uint8_t visible) {
    if (!valid_menu(menu) || !_menus[menu].items) return;
    MenuHeader &m = _menus[menu];
    for (int i = 0; i < m.count; ++i)
        if (m.items[i].tag == tag) m.items[i].visible = visible;
}

int RemoveMenue(int menu, int32_t tag) {
    if (!valid_menu(menu) || !_menus[menu].items) return 8;
    MenuHeader &m = _menus[menu];
    int n = m.count, removed = 0;
    for (int i = 0; i < n;) {
        if (m.items[i].tag == tag) {
            free_tile(m.items[i].tile);
            // The next item slides into slot i, so i stays put and neighbouring matches are
            // caught: tags 5, 5, 7 lose both 5s.
            memmove(&m.items[i], &m.items[i + 1], static_cast<size_t>(n - i - 1) * sizeof(MenuItem));
            --n;
            ++removed;
        } else {
            ++i;
        }
    }
    if (n < MENU_ITEMS_MAX) memset(&m.items[n], 0, static_cast<size_t>(removed) * sizeof(MenuItem));
    m.count -= removed;
    return 8;
}

void RemoveMenueIdx(int menu) {
    if (!valid_menu(menu)) return;
    drop(_menus[menu], _menus[menu].reserved16);
}

void ReleaseMenue(MenuHeader *) {
    UiTrace("ReleaseMenue", 0, 0, "");
    // The limit is taken before dynamicItemFilled goes back to its start value; otherwise dynamic
    // menus could fall outside the loop and keep their blocks.
    int limit = menu_limit();
    for (int n = 0; n < limit; ++n)
        if (_menus[n].items) drop(_menus[n], 0);
    dynamicItemFilled = MENU_FIRST_DYNAMIC;
}

void _swap(MenuItem *items, int i, int j) {
    MenuItem t = items[i];
    items[i] = items[j];
    items[j] = t;
}

// Both scans stop at equal keys, and the left one ends at items[high] at the latest, since that
// item holds the pivot. Keys 3, 1, 2 with pivot 2 become 1, 3, 2 and then 1, 2, 3, and 1 is
// returned. Equal keys do not keep their order: two items with the same key come out swapped.
int partition(MenuItem *items, int low, int high, int16_t pivot) {
    int i = low - 1, j = high;
    for (;;) {
        while (items[++i].orderKey < pivot) {
        }
        while (j > low && items[--j].orderKey > pivot) {
        }
        if (i >= j) break;
        _swap(items, i, j);
    }
    _swap(items, i, high);
    return i;
}

void quickSort(MenuItem *items, int low, int high) {
    if (high - low < 1) return;
    int p = partition(items, low, high, items[high].orderKey);
    quickSort(items, low, p - 1);
    quickSort(items, p + 1, high);
}

void MenuSorter(MenuHeader *menus) {
    int limit = menu_limit();
    for (int n = 0; n < limit; ++n)
        if (menus[n].items && menus[n].count > 1) quickSort(menus[n].items, 0, menus[n].count - 1);
}

int VqMenueCompareOutPutRssi(const void *a, const void *b) {
    return static_cast<const MenuItem *>(a)->orderKey - static_cast<const MenuItem *>(b)->orderKey;
}
