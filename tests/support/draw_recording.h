// A canvas that paints nothing and writes down each operation the draw dialect calls, one line
// per operation ("box 2 2 17 17 0", "pen-color pen #ffff0000"): the dialect's tests and its
// fuzz harness run on it without Qt.
#pragma once
#include <string>

#include "backend/gui/draw_canvas_api.h"

namespace zel::gui::draw {

class Recording {
public:
    Recording();
    ZelDrawCanvas* canvas();
    static const ZelDrawCanvasApi& api();
    // The operations so far, each line ended by a line feed.
    const std::string& text() const { return text_; }
    bool ended() const { return ended_; }

    // Used by the operations.
    void add(const std::string& line);
    void end() { ended_ = true; }

private:
    std::string text_;
    bool ended_ = false;
};

}  // namespace zel::gui::draw
