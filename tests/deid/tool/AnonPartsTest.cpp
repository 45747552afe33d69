// Parts of kalep anon on their own: the patient map's CSV forms and the
// burned-in refusal by attribute and SOP class.

#include "AnonCommand.h"
#include "PatientMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

// A file with the given bytes, removed at the end of the test.
class TextFile {
public:
    explicit TextFile(const std::string& bytes) {
        char pattern[] = "/tmp/kalep-anon-map-XXXXXX";
        const int fd = ::mkstemp(pattern);
        EXPECT_GE(fd, 0);
        ::close(fd);
        path = pattern;
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TextFile() { std::remove(path.c_str()); }
    std::string path;
};

const std::string header = "original_patient_id,new_patient_name,new_patient_id";

TEST(PatientMap, ReadsQuotesLineEndsAndAByteOrderMark) {
    const TextFile file("\xEF\xBB\xBF" + header + "\r\n" +
                        "PID-1,Subject^One,S-1\r\n"
                        "\n"
                        "\"PID,2\",\"Subject \"\"Two\"\"\",S-2\n"
                        "PID-3  ,\"Multi\nLine\",S-3");
    // A line end inside quotes is a control character in a name: refused, on the line the record starts.
    try {
        kalep_tool::readPatientMap(file.path);
        FAIL() << "a control character in a new name was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("line 5: the new patient name holds a backslash or a control"),
                  std::string::npos)
            << error.what();
    }
    const TextFile good(header + "\r\nPID-1,Subject^One,S-1\r\n\n\"PID,2\",\"Subject \"\"Two\"\"\",S-2\nPID-3  ,N3,S-3");
    const auto patients = kalep_tool::readPatientMap(good.path);
    ASSERT_EQ(patients.size(), 3u);
    EXPECT_EQ(patients.at("PID-1").name, "Subject^One");
    EXPECT_EQ(patients.at("PID,2").name, "Subject \"Two\"");
    EXPECT_EQ(patients.at("PID,2").id, "S-2");
    EXPECT_EQ(patients.at("PID-3").id, "S-3");  // trailing spaces of the original ID, as in the data set
}

TEST(PatientMap, ErrorsNameTheLineButNeverAValue) {
    const TextFile file(header + "\nSECRET-ID,Name,ID\nSECRET-ID,Other,ID2\n");
    try {
        kalep_tool::readPatientMap(file.path);
        FAIL() << "a repeated original ID was accepted";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("line 3: the original patient ID is listed twice"), std::string::npos) << message;
        EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    }
}

TEST(BurnedIn, RefusedByTheAttributeOrTheSopClassWhenItIsMissing) {
    struct Case {
        const char* value;
        bool present;
        const char* sopClass;
        bool refused;
    };
    const Case cases[] = {
        {"YES", true, "1.2.840.10008.5.1.4.1.1.2", true},      // CT, YES
        {"NO", true, "1.2.840.10008.5.1.4.1.1.2", false},      // CT, NO
        {"", false, "1.2.840.10008.5.1.4.1.1.2", false},       // CT, absent
        {"", false, "1.2.840.10008.5.1.4.1.1.7", true},        // secondary capture, absent
        {"", true, "1.2.840.10008.5.1.4.1.1.7.4", true},       // true color SC, empty
        {"NO", true, "1.2.840.10008.5.1.4.1.1.7", false},      // SC, NO
        {"", false, "1.2.840.10008.5.1.4.1.1.6.1", true},      // ultrasound
        {"", false, "1.2.840.10008.5.1.4.1.1.3.1", true},      // ultrasound multi-frame
        {"", false, "1.2.840.10008.5.1.4.1.1.12.1", true},     // X-ray angiography
        {"", false, "1.2.840.10008.5.1.4.1.1.12.2", true},     // radiofluoroscopy
        {"", false, "1.2.840.10008.5.1.4.1.1.12.1.1", false},  // enhanced XA: not listed
        {"", false, "1.2.840.10008.5.1.4.1.1.7.10", false},    // no such class: a prefix is no match
    };
    for (const Case& item : cases) {
        const std::string refusal = kalep_tool::burnedInRefusal(item.value, item.present, item.sopClass);
        EXPECT_EQ(!refusal.empty(), item.refused) << item.sopClass << " " << item.value;
        if (item.refused) {
            EXPECT_NE(refusal.find("Clean Pixel Data option"), std::string::npos) << refusal;
        }
    }
}

}  // namespace
