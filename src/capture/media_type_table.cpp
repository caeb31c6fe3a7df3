// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/media_type_table.h"

#include "imaging/format_codes.h"

// Where V4L2 names a layout, its code is used; the other rows carry the
// plain four characters of the layout, which a device may report as is.
const MediaTypeRow kMediaTypeTable[kMediaTypeCount] = {
    {FourCharCode('B', 'G', 'R', '3'), kFormatRGB24},  // V4L2 BGR24: B, G, R
    {FourCharCode('X', 'R', '2', '4'), kFormatRGB32},  // V4L2 XBGR32: B, G, R, x
    {FourCharCode('Y', 'U', '1', '2'), kFormatI420},   // V4L2 YUV420
    {FourCharCode('Y', 'V', '1', '2'), kFormatYV12},   // V4L2 YVU420
    {FourCharCode('Y', 'U', 'Y', 'V'), kFormatYUY2},   // V4L2 YUYV: Y0 Cb Y1 Cr
    {FourCharCode('Y', 'U', 'N', 'V'), kFormatYUYV},   // another name of the same layout
    {FourCharCode('Y', 'V', 'Y', 'U'), kFormatYVYU},   {FourCharCode('U', 'Y', 'V', 'Y'), kFormatUYVY},
    {FourCharCode('M', 'J', 'P', 'G'), kFormatMJPG},    // V4L2 MJPEG
    {FourCharCode('A', 'R', '2', '4'), kFormatARGB32},  // V4L2 ABGR32: B, G, R, A
    {FourCharCode('Y', '4', '1', '1'), kFormatY411},   {FourCharCode('Y', '4', '1', 'P'), kFormatY41P},
    {FourCharCode('R', 'G', 'B', 'P'), kFormatRGB565},  // V4L2 RGB565, little-endian
    {FourCharCode('R', 'G', 'B', 'O'), kFormatRGB555},  // V4L2 RGB555, little-endian
    {FourCharCode('Y', '4', '2', '2'), kFormatY422},   {FourCharCode('I', 'Y', 'U', 'V'), kFormatIYUV},
};

int32_t LookupMediaType(uint32_t fourcc) {
  for (const MediaTypeRow& row : kMediaTypeTable) {
    if (row.fourcc == fourcc) {
      return row.format;
    }
  }
  return kFormatUnset;
}
