// framebufferio.FramebufferDisplay: the Python face of the framebuffer display.
#pragma once

#include "py/obj.h"
#include "shared-module/framebufferio/FramebufferDisplay.h"

// The driver record behind [self_in] (a FramebufferDisplay or an instance of
// a subclass). TypeError for any other object; NotImplementedError before a
// subclass's super().__init__().
framebufferio_framebufferdisplay_obj_t *native_framebufferdisplay(kr_obj_t self_in);
