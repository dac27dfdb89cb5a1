// set_translation: gives one message of a PO catalogue a new translation and saves the
// catalogue under another name, its entries in their original order.
//
//   set_translation CATALOGUE MSGID TRANSLATION OUTPUT
#include <poparser/PoParser.h>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: set_translation CATALOGUE MSGID TRANSLATION OUTPUT\n";
        return 2;
    }
    try {
        poparser::TPoEntryList catalogue;
        catalogue.LoadFromFile(argv[1]);
        poparser::TPoEntry* entry = catalogue.FindEntry(poparser::Utf8ToUtf16(argv[2]));
        if (entry == nullptr) {
            std::cerr << "set_translation: no message \"" << argv[2] << "\" in " << argv[1] << '\n';
            return 1;
        }
        entry->MsgStr = poparser::Utf8ToUtf16(argv[3]);
        entry->Fuzzy = false;
        catalogue.SaveToFile(argv[4], true);
    } catch (const poparser::Exception& e) {
        std::cerr << "set_translation: " << e.ClassName() << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}
