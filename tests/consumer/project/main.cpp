// Uses an installed Nimbrel: writes a small document to the file named on the command line, opens it
// again and checks what it reads. Exits non-zero, naming the step, when anything differs.
#include <nimbrel/Tarn.h>
#include <nimbrel/TextForm.h>

#include <cstdio>
#include <string>

namespace {
int Fail(const char* step) {
    std::fprintf(stderr, "nimbrel consumer: %s failed\n", step);
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    std::u16string path;
    if (!Nimbrel::TextForm::FromUtf8(argv[1], path)) return Fail("FromUtf8");

    {
        Nimbrel::CTarn document;
        if (!document.Create(u"consumer")) return Fail("Create");
        Nimbrel::CTarnNodePtr greeting = document.GetRoot()->GetChild(u"greeting");
        if (greeting->IsNull()) return Fail("GetChild");
        if (!greeting->SetValue(u"hello")) return Fail("SetValue");
        if (!document.Save(path)) return Fail("Save");
    }

    Nimbrel::CTarn document;
    if (!document.Open(path)) return Fail("Open");
    if (document.GetRoot()->GetName() != u"consumer") return Fail("GetName");
    if (document.GetRoot()->GetChild(u"greeting", 0)->GetValue() != u"hello") return Fail("GetValue");
    std::puts("nimbrel consumer: ok");
    return 0;
}
