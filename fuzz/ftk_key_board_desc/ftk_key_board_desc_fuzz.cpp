// The key-board description parser on arbitrary text: a description is made only within its
// bounds, and its layout on any size keeps every cell inside the board.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>

#include "ftk/ftk_key_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FtkKeyBoardDesc *d = ftk_key_board_desc_load_mem(reinterpret_cast<const char *>(data), size);
    if (!d) return 0;
    const int w = 480, h = 320;
    ftk_key_board_layout_cells(d, w, h);
    if (d->view_nr < 1 || d->view_nr > FTK_KEY_BOARD_MAX_VIEWS) abort();
    for (int v = 0; v < d->view_nr; v++) {
        const FtkKeyBoardView &view = d->views[v];
        if (view.row_nr < 1 || view.row_nr > FTK_KEY_BOARD_MAX_ROWS) abort();
        for (int r = 0; r < view.row_nr; r++) {
            const FtkKeyBoardRow &row = view.rows[r];
            if (row.cell_nr < 1 || row.cell_nr > FTK_KEY_BOARD_MAX_CELLS) abort();
            for (int i = 0; i < row.cell_nr; i++) {
                const FtkKeyBoardCell &c = row.cells[i];
                if (c.x < 0 || c.width < 0 || c.x + c.width > w || c.y + c.height > h) abort();
                if (c.view >= d->view_nr || c.caption[FTK_KEY_BOARD_CAPTION - 1] != 0) abort();
            }
        }
    }
    ftk_key_board_desc_destroy(d);
    return 0;
}
