// Painting a look record (background, image, caption) into a rectangle of a canvas.
#pragma once

#include "qel/ftk_button2.h"

void qel_paint_look(FtkCanvas *c, const FtkButton2Stat &s, const FtkRect &r);
