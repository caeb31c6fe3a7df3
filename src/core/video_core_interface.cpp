// SPDX-License-Identifier: GPL-2.0-or-later
// The interface's one out-of-line member, so that its type information and
// table live in the module and are exported with it.
#include "kavo/video_core.h"

IKVideoCoreBase::~IKVideoCoreBase() = default;
