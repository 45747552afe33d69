// The vocabulary of the clean action: a sorted list searched per word.

#include "kalep/deid/TextCleaning.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace kalep {

namespace {

// Upper case, sorted (std::binary_search below). Words that are also
// common surnames or given names are left out on purpose.
const char* const kSafeWords[] = {
    "2D", "3D", "4D", "ABD", "ABDOMEN", "ADC", "AND", "ANGIO", "ANKLE", "AORTA", "AP", "ARTERIAL", "AX",
    "AXIAL", "BILATERAL", "BLADDER", "BODY", "BOLD", "BONE", "BRAIN", "BREAST", "CALIBRATION", "CARDIAC",
    "CAROTID", "CERVICAL", "CHEST", "COLON", "CONTRAST", "COR", "CORONAL", "CORONARY", "CR", "CT", "CTA",
    "CTP", "DELAYED", "DIFFUSION", "DOSE", "DTI", "DWI", "DX", "ELBOW", "EPI", "EXAM", "EXTREMITY", "FACE",
    "FAST", "FEMUR", "FLAIR", "FOOT", "FSE", "GRE", "HEAD", "HEART", "HELICAL", "HIGH", "HIP", "IMAGE",
    "IMAGES", "IV", "KIDNEY", "KIDNEYS", "KNEE", "LAT", "LATERAL", "LEFT", "LIVER", "LOCALISER", "LOCALIZER",
    "LOW", "LOWER", "LUMBAR", "LUNG", "LUNGS", "MG", "MIP", "MPR", "MR", "MRA", "MRI", "NECK", "NM", "NON",
    "OBLIQUE", "OF", "ORAL", "ORBIT", "ORBITS", "OT", "PA", "PANCREAS", "PD", "PELVIS", "PERFUSION", "PET",
    "PHASE", "PORTAL", "POST", "PRE", "PROSTATE", "PROTOCOL", "PT", "RECON", "RECONSTRUCTION", "RENAL",
    "RESOLUTION", "RF", "RIGHT", "ROUTINE", "RT", "SACRUM", "SAG", "SAGITTAL", "SCAN", "SCOUT", "SCREENING",
    "SE", "SEQUENCE", "SERIES", "SHOULDER", "SINUS", "SINUSES", "SKULL", "SLICE", "SLICES", "SOFT", "SPECT",
    "SPINE", "SPIRAL", "SPLEEN", "STANDARD", "STIR", "STUDY", "SURVEY", "SWI", "T1", "T1W", "T2", "T2W",
    "THE", "THICK", "THIN", "THORACIC", "THORAX", "TIBIA", "TISSUE", "TOF", "TOPOGRAM", "TSE", "UPPER", "US",
    "UTERUS", "VENOUS", "VESSEL", "VESSELS", "VIEW", "VIEWS", "WHOLE", "WITH", "WITHOUT", "WO", "WRIST", "XA",
};

// Orders by the bytes of the text, as kSafeWords is sorted; without it the search would compare
// the addresses of the strings.
bool lessText(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// A plain range test, so a negative char is simply no digit; std::isdigit is undefined for one.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "5MM", "2.5CM": at most two digits, an optional point and digit, a unit.
bool isSmallSize(const std::string& word) {
    std::size_t digits = 0;
    while (digits < word.size() && isDigit(word[digits])) ++digits;
    // "5MM" counts 1 digit and "10MM" 2; "100MM" counts 3 and is refused.
    if (digits == 0 || digits > 2) return false;
    std::string rest = word.substr(digits);
    // For "2.5CM" rest goes from ".5CM" to "CM". "2.55CM" leaves "5CM", which is no unit, so one
    // decimal is the limit.
    if (!rest.empty() && rest[0] == '.') {
        if (rest.size() < 2 || !isDigit(rest[1])) return false;
        rest = rest.substr(2);
    }
    // A bare number such as "45" leaves rest empty and fails here.
    return rest == "MM" || rest == "CM";
}

bool isSafeWord(const std::string& word) {
    return std::binary_search(std::begin(kSafeWords), std::end(kSafeWords), word.c_str(), lessText) ||
           isSmallSize(word);
}

}  // namespace

// Splits text into upper-case words and stops at the first one isSafeWord refuses: "T1-weighted"
// passes T1, then fails on WEIGHTED.
bool isKnownSafeText(const std::string& text) {
    std::string word;
    auto finish = [&word]() {
        // An empty word passes, so several separators in a row ("CT / HEAD") and text made of
        // separators alone are accepted.
        const bool safe = word.empty() || isSafeWord(word);
        word.clear();
        return safe;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because std::isalnum and std::toupper are undefined for negative values other
        // than EOF, and the test against 0x80 needs the byte's value from 0 to 255.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A point between digits belongs to a size ("2.5MM").
        const bool sizePoint = c == '.' && !word.empty() && isDigit(word.back()) && i + 1 < text.size() &&
                               isDigit(text[i + 1]);
        if (std::isalnum(c) || sizePoint) {
            word += static_cast<char>(std::toupper(c));
        } else if (c >= 0x80) {
            return false;  // letters outside ASCII are not in the vocabulary
        } else if (!finish()) {
            return false;
        }
    }
    // The last word has no separator after it, so it is judged here.
    return finish();
}

// Compared exactly, case included: "NCIt" is found, "NCIT" and an empty designator are not.
bool isPublishedCodingScheme(const std::string& designator) {
    static const char* const schemes[] = {"ACR", "DCM", "FMA", "I10", "I10P", "I9C", "ICD10", "LN", "MDC", "NCIt",
                                          "NEU", "RADLEX", "SCT", "SNM3", "SRT", "UBERON", "UCUM", "UMLS"};
    for (const char* scheme : schemes) {
        if (designator == scheme) return true;
    }
    return false;
}

}  // namespace kalep
