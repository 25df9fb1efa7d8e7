// Stand-in of the menus (mstandin/ui_neighbours.h).
#include "mstandin/ui_neighbours.h"

int Menu_DrawMenu(int menu) {
    int r = standin_ui::answer("Menu_DrawMenu");
    standin_ui::record("Menu_DrawMenu", r, std::to_string(menu));
    return r;
}
