// The signature board's entries, the GIF view, gestures, frame views and the reserved entries.
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "qel/ftk_sigboard.h"
#include "qel/qel_image_internal.h"
#include "qel_priv.h"
#include "qel_widget_checks.h"
#include "syscore/termroot.h"

namespace {

// The entries below share one pattern: take the library lock, run the checks in order, then pass
// an h_ function and an argument record to QelSyncCall, which has it run on the GUI thread. The h_
// functions leave their results in that record, and the entry reads them once the call is back,
// still under the lock. Some entries have no widget work of their own and pass h_nothing or only
// report a fixed answer.
int h_create_board(void *arg) {
    auto *a = static_cast<qel::CreateArgs *>(arg);
    a->made = ftk_sigboard_create(a->parent, a->x, a->y, a->w, a->h);
    if (a->made) ftk_widget_show(a->made, 1);
    return 0;
}

// The checks of the board entries: open, board present, kind 3, active.
int board_checks(qel::Checks &c, QelCanvas *board) {
    // Each check answers 0 when it passes, and || stops at the first one that does not, so rc
    // holds the earliest failure. present comes before kind so that the kind is asked only of a
    // board that is there.
    int rc;
    if ((rc = c.open()) || (rc = c.present(board)) || (rc = c.kind(board, QEL_KIND_SIGBOARD)) ||
        (rc = c.active()))
        return rc;
    return 0;
}

// Shared by the board's h_ functions: w and stat go in; rc, copy, data and count come back. The
// entries fill it by position, so a change in the order of the fields must be carried into each of
// their initializers.
struct BoardArgs {
    FtkWidget *w;
    FtkSigBoardStat stat;
    int rc;
    FtkBitmap *copy;
    const void *data;
    int count;
};

int h_board_stat(void *arg) {
    auto *a = static_cast<BoardArgs *>(arg);
    a->rc = ftk_sigboard_set_stat(a->w, &a->stat);
    return 0;
}

// A copy of the board's bitmap: the image handle owns its bitmap, the board keeps its own.
int h_board_img(void *arg) {
    auto *a = static_cast<BoardArgs *>(arg);
    FtkBitmap *b = ftk_sigboard_get_bmp(a->w);
    // With no bitmap on the board, copy stays null, and the caller takes that as failure. The
    // return value is 1 on both paths and says nothing about the outcome.
    if (!b) return 1;
    a->copy = ftk_bitmap_create(ftk_bitmap_width(b), ftk_bitmap_height(b), 0);
    if (a->copy) {
        FtkRect all{0, 0, ftk_bitmap_width(b), ftk_bitmap_height(b)};
        ftk_bitmap_copy_rect(a->copy, 0, 0, b, &all);
    }
    return 1;
}

// Fetches the pointer and the count in one visit to the GUI thread; each of the two entries using
// it returns just one of them. The pointer is passed on as the board gave it, with no copy made
// here.
int h_board_data(void *arg) {
    auto *a = static_cast<BoardArgs *>(arg);
    a->data = ftk_sigboard_get_signdata(a->w);
    a->count = ftk_sigboard_get_signcount(a->w);
    return 1;
}

int h_nothing(void *) { return 1; }

bool ends_with(const char *s, const char *suffix) {
    size_t n = strlen(s), m = strlen(suffix);
    // The length test must come first: a shorter s would put the start of the comparison before
    // the string. For "a.gif" and ".gif", n is 5 and m is 4, so the comparison starts at index 1.
    return n >= m && strcmp(s + n - m, suffix) == 0;
}

// Frame views are never made: with the library open and active and a canvas as the parent, the
// GUI thread's part runs and makes nothing.
QelCanvas *frame_view(QelCanvas *parent) {
    qel_lock();
    if (qel_is_open() && parent && parent->kind == QEL_KIND_CANVAS && qel_is_running())
        QelSyncCall(qel_call_queue(), h_nothing, nullptr);
    qel_unlock();
    return nullptr;
}

}  // namespace

extern "C" {

QelCanvas *QelCreateSignatureBoard(QelCanvas *parent, int x, int y, int width, int height) {
    qel_lock();
    QelCanvas *b = qel::create_on_canvas("__QelCreateSignatureBoard", parent, x, y, width, height,
                                         QEL_KIND_SIGBOARD, h_create_board);
    qel_unlock();
    return b;
}

int QelSigBoardSetStat(QelCanvas *board, const QelSigBoardStat *stat) {
    qel::Checks c{"__QelSigBoardSetStat"};
    qel_lock();
    int rc;
    // The chain of board_checks is written out here because stat has its own place in it: a
    // missing stat is reported before an inactive library.
    if ((rc = c.open()) || (rc = c.present(board)) || (rc = c.kind(board, QEL_KIND_SIGBOARD)) ||
        (rc = c.present(stat)) || (rc = c.active())) {
        qel_unlock();
        return rc;
    }
    // The empty braces zero the whole stat, so a field not assigned below reaches the board as 0.
    // The record can live on this stack because the call has finished with it before the function
    // returns.
    BoardArgs a{static_cast<FtkWidget *>(board->widget), {}, 0, nullptr, nullptr, 0};
    FtkButton2Stat &l = a.stat.look;
    l.rounded = stat->rounded;
    l.bg_color = stat->bg;
    l.text_color = stat->text_color;
    // Fonts and images arrive as library handles, and the toolkit wants the objects inside them. A
    // null handle becomes a null object instead of being read.
    l.font = stat->font ? static_cast<FtkFont *>(stat->font->font) : nullptr;
    l.text_x = stat->text_x;
    l.text_y = stat->text_y;
    l.font_size = stat->font_size;
    l.image_style = stat->image_style;
    l.image = stat->image ? static_cast<FtkBitmap *>(stat->image->bitmap) : nullptr;
    l.image_x = stat->image_x;
    l.image_y = stat->image_y;
    l.text = const_cast<char *>(stat->text);  // the board copies it
    a.stat.pen_color = stat->pen_color;
    a.stat.pen_width = stat->pen_width;
    a.stat.pen_mode = stat->pen_mode;
    rc = QelSyncCall(qel_call_queue(), h_board_stat, &a);
    qel_unlock();
    // A failure of the call itself takes precedence; a.rc is the board's answer and counts only
    // when the GUI thread's part was reached.
    return rc != 0 ? rc : a.rc;
}

QelImg *QelSigBoardImg(QelCanvas *board) {
    static const char kLabel[] = "__QelSigBoardImg";
    qel::Checks c{kLabel};
    qel_lock();
    QelImg *img = nullptr;
    if (board_checks(c, board) == 0) {
        BoardArgs a{static_cast<FtkWidget *>(board->widget), {}, 0, nullptr, nullptr, 0};
        // Either the call failed or the board gave no copy; both are traced at the position after
        // the checks, c.n + 1. Wrapping the copy is given the next one, c.n + 2.
        if (QelSyncCall(qel_call_queue(), h_board_img, &a) != 0 || !a.copy) {
            qel_trace(kLabel, c.n + 1, 0);
        } else {
            img = qel_image_wrap(a.copy, kLabel, c.n + 2);
        }
    }
    qel_unlock();
    return img;
}

const void *QelSigBoardSignData(QelCanvas *board) {
    qel::Checks c{"__QelSigBoardSignData"};
    qel_lock();
    // The record is filled before the checks have run, so board may still be null here and must be
    // tested before its widget is read. If a check fails, data keeps its null and that is what the
    // caller gets.
    BoardArgs a{board ? static_cast<FtkWidget *>(board->widget) : nullptr, {}, 0, nullptr, nullptr, 0};
    if (board_checks(c, board) == 0) QelSyncCall(qel_call_queue(), h_board_data, &a);
    qel_unlock();
    return a.data;
}

int QelSigBoardSignCount(QelCanvas *board) {
    qel::Checks c{"__QelSigBoardSignCount"};
    qel_lock();
    BoardArgs a{board ? static_cast<FtkWidget *>(board->widget) : nullptr, {}, 0, nullptr, nullptr, 0};
    int rc = board_checks(c, board);
    if (rc == 0) rc = QelSyncCall(qel_call_queue(), h_board_data, &a);
    qel_unlock();
    // One int carries both results: a nonzero code from the checks or the call is returned in
    // place of the count.
    return rc != 0 ? rc : a.count;
}

QelCanvas *QelCreateGif(QelCanvas *parent, int x, int y, int width, int height, const char *file) {
    static const char kLabel[] = "__QelCreateGif";
    (void)x, (void)y, (void)width, (void)height;
    qel::Checks c{kLabel};
    qel_lock();
    // The checks return 0 on success, hence the negations. Both pointers are tested before the
    // parent's kind.
    if (!c.open() && !c.present(parent) && !c.present(file) && !c.kind(parent, QEL_KIND_CANVAS) &&
        !c.active()) {
        struct stat st;
        // Just the two spellings in one case pass: "clip.Gif" is traced at c.n + 1, a missing
        // "clip.gif" at c.n + 2 and an existing one at c.n + 3. The path is mapped before the
        // lookup, while the trace shows the caller's own.
        if (!ends_with(file, ".gif") && !ends_with(file, ".GIF")) {
            qel_trace_str(kLabel, c.n + 1, file);
        } else if (stat(term::map_path(file).c_str(), &st) != 0) {
            qel_trace_str(kLabel, c.n + 2, file);
        } else {
            // No view is made: a GIF view would be a kind-2 handle of the given size.
            QelSyncCall(qel_call_queue(), h_nothing, nullptr);
            qel_trace_str(kLabel, c.n + 3, file);
        }
    }
    qel_unlock();
    return nullptr;
}

int QelGetGesture(void *gesture) {
    (void)gesture;
    qel_lock();
    // The argument plays no part, so null is accepted; the answer depends on nothing but whether
    // the library is open.
    int rc = qel_is_open() ? QEL_ERR_UNSUPPORTED : QEL_ERR_NOT_OPEN;
    qel_trace("QelGetGesture", rc == QEL_ERR_NOT_OPEN ? 1 : 2, rc);
    qel_unlock();
    return rc;
}

// Takes no lock and does not look at the library's state, so the answer is the same before opening
// as after.
int QelSetGestureRect(void *rect) {
    (void)rect;
    qel_trace("QelSetGestureRect", 1, QEL_ERR_UNSUPPORTED);
    return QEL_ERR_UNSUPPORTED;
}

QelCanvas *QelCreateFrameView(QelCanvas *parent, int x, int y, void *value, int type, int scale) {
    (void)x, (void)y, (void)value, (void)scale;
    // Any other type is turned away before the lock is taken and without a visit to the GUI
    // thread.
    return type == 1 || type == 2 ? frame_view(parent) : nullptr;
}

QelCanvas *QelCreateFrameViewScaled(QelCanvas *parent, int x, int y, void *value, int scale) {
    (void)x, (void)y, (void)value, (void)scale;
    return frame_view(parent);
}

int QelFrameViewToggle(QelCanvas *view, int a, int b) {
    qel_lock();
    int rc = 0;
    // The first failing condition decides: a closed library hides a bad argument, and a bad
    // argument hides a suspended library. Once they pass, the result is 0 whatever the two calls
    // answer.
    if (!qel_is_open()) rc = QEL_ERR_NOT_OPEN;
    else if (!view || view->kind != QEL_KIND_FRAME2 || !a || !b) rc = QEL_ERR_ARG;
    else if (!qel_is_running()) rc = QEL_ERR_SUSPENDED;
    else {
        QelSyncCall(qel_call_queue(), h_nothing, nullptr);  // state 1
        timeval tv;
        gettimeofday(&tv, nullptr);
        QelSyncCall(qel_call_queue(), h_nothing, nullptr);  // state 0
    }
    qel_unlock();
    return rc;
}

// Taking and releasing the lock makes the caller wait for an entry in progress on another thread;
// the answer does not depend on whether the library is open.
int QelReservedA(void) {
    qel_lock();
    qel_unlock();
    return QEL_ERR_UNSUPPORTED;
}

int QelReservedB(void) {
    qel_lock();
    qel_unlock();
    return QEL_ERR_UNSUPPORTED;
}

int QelReturnZero(void) {
    qel_lock();
    qel_unlock();
    return 0;
}

void QelNoOperation(void) {
    qel_lock();
    qel_unlock();
}

// Unlike its neighbours it takes no lock, so it returns at once even while another thread is
// inside an entry.
int QelReturnArgument(int value) { return value; }

}  // extern "C"
