#pragma once
// An implicit VR little endian file of private elements whose creators the
// private dictionary knows or does not, for the private-tag tests and their
// peer check (tests/dictionary): one element of each case, at the top level
// and inside an item whose creators are its own.

#include "ByteBuilder.h"

#include <cstdint>
#include <string>

namespace kalep_test {

inline ByteBuilder privateTagItem() {
    ByteBuilder item;
    // The item's own creator; the data set's (0019,0010) does not reach here.
    item.implicitElement(0x0019, 0x100E, le32(0) + le32(0))
        .implicitElement(0x0029, 0x0010, text("SIEMENS CSA HEADER"))
        .implicitElement(0x0029, 0x1008, text("IMAGE NUM 4"));
    return item;
}

inline ByteBuilder privateTagFile() {
    ByteBuilder b;
    ByteBuilder item;
    item.item(privateTagItem());
    ByteBuilder pointers;
    pointers.itemUndefined(ByteBuilder().implicitElement(0x0041, 0x1011, le32(1)));
    b.partTen(kImplicitLittle)
        .implicitElement(0x0008, 0x0000, le32(26))
        .implicitElement(0x0008, 0x0060, text("MR"))
        .implicitSequence(0x0008, 0x1115, item)
        .implicitElement(0x0009, 0x0010, text("GEMS_IDEN_01"))
        .implicitElement(0x0009, 0x0011, text("ACUSON"))
        .implicitElement(0x0009, 0x1002, text("CT01"))                   // SH, name "Suite id"
        .implicitElement(0x0009, 0x101A, le16(7))                        // US
        .implicitElement(0x0009, 0x1027, le32(1) + le16(2))              // SL, but 6 bytes: stays UN
        .implicitElement(0x0009, 0x1099, le16(3))                        // no entry for this creator
        .implicitElement(0x0009, 0x1102, le16(4))                        // the dictionary's VR is UN
        .implicitElement(0x0009, 0x1203, le16(5))                        // block 12 has no creator
        .implicitElement(0x0011, 0x0000, le32(128))                      // a private group length
        .implicitElement(0x0019, 0x0010, text("SIEMENS MR HEADER"))
        .implicitElement(0x0019, 0x100E, le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0x3FF00000))  // FD
        .implicitElement(0x0029, 0x0010, text("SIEMENS CSA HEADER") + std::string(2, '\0'))  // padded creator
        .implicitElement(0x0029, 0x1008, text("IMAGE NUM 4"))            // CS
        .implicitElement(0x0029, 0x1009, text("20100114"))               // LO
        .implicitElement(0x0029, 0x1010, std::string("\x01\x02\x03\x04", 4))  // OB
        .implicitElement(0x0041, 0x0010, text("PAPYRUS 3.0"))
        .implicitSequenceUndefined(0x0041, 0x1010, pointers)             // SQ
        .implicitElement(0x0043, 0x0010, text("GEMS_PARM_01"))
        .implicitElement(0x0043, 0x1001, le16(0xFFFF))                   // SS
        .implicitElement(0x7001, 0x0010, text("DLX_ANNOT_01"))
        .implicitElement(0x7001, 0x1004, text("arrow"));                 // ST, from the 70xx entry
    return b;
}

}  // namespace kalep_test
