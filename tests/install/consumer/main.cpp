// Uses the installed toolkit through its umbrella header: builds an element
// with a UID value and prints its tag, dictionary VR, padded length and text.
#include "kalep/kalep.h"

#include <cstdio>

int main() {
    kalep::Element transferSyntax(0x0002, 0x0010);
    transferSyntax.setUid("1.2.840.10008.1.2.1");
    std::printf("(%04X,%04X) %s %d %s\n", transferSyntax.groupID(), transferSyntax.elementID(),
                transferSyntax.getVR().c_str(), transferSyntax.length(),
                transferSyntax.getString().c_str());
    return 0;
}
