// The routines of the Zelbin codec (system/codecs/zelbin): encode* and decode. The library
// source puts them into the codec object.
#include "library/zelbin_codec.h"

#include "core/actions.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/routines.h"
#include "core/stack.h"
#include "core/block.h"
#include "io/zelbin.h"

namespace zel::library {

namespace {

using memory::buf;

// encode*: the value serialized, compact or plain.
void encode_routine(Cell* args) {
    Cell result;
    zelbin::encode(&result, &args[0], logic_value(&args[1]));
    args[0] = result;
}

// decode: a binary from its index (a file or URL is read whole as binary first, through the
// read action of its type, so that a redefined `read` word plays no part); one value comes
// back as itself, several as a block. Errors name the payload as given.
void decode_routine(Cell* args) {
    uint32_t t = type_of(&args[0]);
    Cell* data = &args[0];
    if (t == TYPE_FILE || t == TYPE_URL) {
        Cell* source = stack::push_copy(&args[0]);   // the handler overwrites its source
        data = stack::push();
        actions::get<actions::ReadFn>(t, ACT_READ)(data, source, nullptr, nullptr, true, false, false, nullptr);
        if (stack::unwinding()) return;   // a scheme's actor ended with break, return ...
        t = type_of(data);
    }
    if (t != TYPE_BINARY) error::raise(error::ERR_SCRIPT_INVALID_DATA, &args[0]);
    SeriesBuf* b = buf(series_node(data));
    size_t head = size_t(series_head(data) < 0 ? 0 : series_head(data));
    size_t n = head < b->tail ? b->tail - head : 0;
    if (n <= 10) error::raise(error::ERR_SCRIPT_INVALID_DATA, &args[0]);
    Cell* dest = stack::push();
    block::init_cell(dest, 8);
    zelbin::decode(buf(series_node(data))->data() + head, n, series_node(dest), &args[0]);
    SeriesBuf* d = buf(series_node(dest));
    args[0] = d->length() == 1 ? d->cells()[0] : *dest;
}

}  // namespace

void define_zelbin_routines() {
    routines::define("zelbin-encode*", "data [any-type!] compact? [logic!]", encode_routine);
    routines::define("zelbin-decode", "payload [any-type!]", decode_routine);
}

}  // namespace zel::library
