// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "kavo/video_core.h"

class IKVideoFactory {
 public:
  virtual ~IKVideoFactory() = default;
  virtual IKVideoCoreBase* CreateInstance() = 0;
};

// Exactly one exists: a function-local static made by the first
// kvGetInterface and destroyed at process exit.
class KVideoFactory : public IKVideoFactory {
 public:
  static KVideoFactory& Instance();
  // Null when construction fails; the reason is logged.
  IKVideoCoreBase* CreateInstance() override;
};
