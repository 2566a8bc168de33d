// Camera faces: the devices listed in the face's data, the device its selected opens, and a
// frame taken as the face's image.
#pragma once
#include <cstdint>

#include "core/cell.h"

namespace zel::gui {

bool is_camera(const Cell* face);
// Before a camera face's view is made: its data becomes the block of the devices' names, and
// a selected integer that names no device raises cannot-open with it.
void prepare_camera(Cell* face);
// After the view is made: the selected device is opened, the picture's ratio noted.
void open_camera(uint32_t view, Cell* face);
// The changes of a camera face's facets: selected (none closes the camera, an integer opens
// that device) and image (none takes a frame into it).
void update_camera(uint32_t view, Cell* face, uint32_t mask);
// A frame into the face's image, waiting up to 3 s for it; false when none came.
bool grab_camera(Cell* out, const Cell* face);

}  // namespace zel::gui
