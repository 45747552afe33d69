#pragma once
// The registration functions of the check sources: each adds its suites and
// their checks to the CUnit registry. test_kalep calls them in the order
// below, which is the order the suites are listed and run in.

// "testFileRead" and "testOnDemandRead" (testcase_filereader.cpp).
void registerFileReadSuites();
// "testFileWriter" (testcase_filewriter.cpp).
void registerFileWriterSuite();
// "testElementManipulation" (testcase_element_manipulation.cpp).
void registerElementManipulationSuite();
