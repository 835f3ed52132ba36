// io.StringIO and io.BytesIO: the stream object record and the two classes.
#pragma once

#include "py/obj.h"

struct vstr_t;

// One record for both classes. vstr is null once the stream is closed; while
// fixed_buf is set its bytes are borrowed from ref_obj (a str or bytes value)
// and never written. pos may lie beyond the content.
struct kr_obj_stringio_t {
    kr_obj_base_t base;
    vstr_t *vstr;
    kr_uint_t pos;
    kr_obj_t ref_obj;
};

// Text stream (reads give str) and byte stream (reads give bytes).
extern const kr_obj_type_t kr_type_stringio;
extern const kr_obj_type_t kr_type_bytesio;
