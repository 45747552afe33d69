// Suite "testElementManipulation": the in-memory data model without any
// file. An element is added to an item, found by its tag, given items, loses
// one, and is removed again.

#include "CheckAssert.h"
#include "Registration.h"

#include "kalep/Element.h"
#include "kalep/Sequence.h"

namespace {

// Adding always stores copies, so every temporary here dies right after the
// call that copies it, and the stored objects must stay intact. (0008,0020)
// is a date element: items are accepted on any element.
void test_01() {
    kalep::Sequence root;
    root.addElement(kalep::Element(0x0008, 0x0020));

    kalep::ElementBase* e = root.search(0x0008, 0x0020);
    CU_ASSERT_PTR_NOT_NULL(e);

    for (int i = 0; i < 3; ++i) {
        e->addSequence(kalep::Sequence());
    }
    CU_ASSERT_EQUAL(e->getSequenceCount(),3);

    e->removeSequence(1);
    CU_ASSERT_EQUAL(e->getSequenceCount(),2);

    root.removeElement(0x0008, 0x0020);
    CU_ASSERT_PTR_NULL(root.search( 0x0008, 0x0020 ));
}

// The suite needs no set-up; the functions exist so that the suite list
// shows the suite with init and cleanup like every other suite.
int initElementManipulation() { return 0; }
int cleanupElementManipulation() { return 0; }

}  // namespace

void registerElementManipulationSuite() {
    CU_pSuite suite = CU_add_suite("testElementManipulation", initElementManipulation,
                                   cleanupElementManipulation);
    CU_add_test(suite, "test_01", kalep::check::guarded<test_01>);
}
