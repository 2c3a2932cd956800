// cardkit-files: writes a sample card as the file reader's two input files
// and prints the open parameter that reads them.
#include "samplecards.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Writes a sample card's text file and photo for the file reader.");
    parser.addHelpOption();
    parser.addOption({"card",
                      "Sample card id (tester, longterm, foreigner, permit, foreigner2023).", "id",
                      "tester"});
    // Without "dir" the files go to the system's temporary folder; the folder has to exist, as
    // nothing here creates it.
    parser.addOption({"dir", "Folder for the two files.", "dir", QDir::tempPath()});
    parser.addOption({"scramble", "Scramble the text file by this offset.", "offset"});
    parser.process(app);

    const QDir dir(parser.value("dir"));
    const CardKit::SampleCard& card = CardKit::sampleCard(parser.value("card"));
    // The name comes from the card found, not from the option's text. Absolute paths keep the
    // printed parameter usable from another working directory.
    const QString text = dir.absoluteFilePath(card.id + "-wz.txt");
    const QString photo = dir.absoluteFilePath(card.id + "-zp.bmp");
    // Tested apart from the offset, because a missing and a non-numeric "scramble" both convert to
    // 0; "--scramble 0" therefore still sets "encrypt" to 1.
    const bool scrambled = parser.isSet("scramble");
    if (!CardKit::writeReaderFiles(card, text, photo, scrambled,
                                   parser.value("scramble").toInt())) {
        std::fprintf(stderr, "cannot write the card files into %s\n", qPrintable(dir.path()));
        return 1;
    }
    const QJsonObject param{
        {"wzFileName", text}, {"zpFileName", photo}, {"encrypt", scrambled ? 1 : 0}};
    // Standard output carries just this one line of JSON, with errors on stderr, so a script can
    // pass it on unchanged.
    std::printf("%s\n", QJsonDocument(param).toJson(QJsonDocument::Compact).constData());
    return 0;
}
