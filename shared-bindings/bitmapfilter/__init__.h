// The bitmapfilter module: in-place filters over RGB565 (bytes exchanged) bitmaps.
#pragma once

#include "py/objnamedtuple.h"

extern const kr_obj_namedtuple_type_n_t<3> bitmapfilter_channel_scale_type;
extern const kr_obj_namedtuple_type_n_t<6> bitmapfilter_channel_scale_offset_type;
extern const kr_obj_namedtuple_type_n_t<9> bitmapfilter_channel_mixer_type;
extern const kr_obj_namedtuple_type_n_t<12> bitmapfilter_channel_mixer_offset_type;
