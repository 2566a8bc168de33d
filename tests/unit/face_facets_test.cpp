// The facets' change bits the backend reads by name (backend/gui/face_facets.def) are those the
// front end sets by the word's place in face! (view/10-faces.zel, field-bit).
#include <gtest/gtest.h>

#include <string>

#include "backend/gui/views.h"
#include "test_support.h"

namespace zel {
using namespace test;
namespace {

class FaceFacets : public RuntimeTest {};

TEST_F(FaceFacets, TheListFollowsTheFacePrototype) {
    std::string listed = "[";
    for (uint32_t i = 0; i < gui::FACET_INDEX_COUNT; i++) listed += std::string(i ? " " : "") + gui::FACET_WORDS[i];
    listed += "]";
    Cell words = eval_source("exclude words-of face! [on-change* on-deep-change*]");
    EXPECT_EQ(molded(&words), listed);
    // The bits the front end sets are the backend's.
    Cell bits = eval_source("reduce [field-bit face! 'text field-bit face! 'font field-bit face! 'draw]");
    EXPECT_EQ(molded(&bits), "[" + std::to_string(gui::FACET_CHANGED_TEXT) + " " + std::to_string(gui::FACET_CHANGED_FONT) +
                                 " " + std::to_string(gui::FACET_CHANGED_DRAW) + "]");
}

}  // namespace
}  // namespace zel
