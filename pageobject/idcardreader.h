#pragma once

#include "axbindable.h"
#include "npbindable.h"
#include "originpolicy.h"
#include "productids.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;
class VR7400HidReader;
class VR7400Reader;
class VR7400ReaderSdt;

// The reader object a web page scripts. It chooses a reader from
// "IDCardReaderConfig.ini" beside the host application, reopens it before
// every operation (unless a front end lends it readers that it keeps open)
// and hands the card's fields to the page as read-only properties. Results are small codes; reader failures are never script
// errors. A page whose origin the configuration does not allow is treated as
// if no reader were attached.
class IDCardReader : public QObject, public NpBindable, public AxBindable {
    Q_OBJECT
    Q_CLASSINFO("ClassID", CARDBRIDGE_CLASS_ID)
    Q_CLASSINFO("InterfaceID", CARDBRIDGE_INTERFACE_ID)
    Q_CLASSINFO("EventsID", CARDBRIDGE_EVENTS_ID)
    Q_CLASSINFO("MIMEType", CARDBRIDGE_MIME_TYPE)
    Q_CLASSINFO("ToSuperClass", "IDCardReader")
    Q_PROPERTY(QString Name READ name DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString Sex READ sex DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString Nation READ nation DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString Born READ born DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString Address READ address DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString CardNo READ cardNo DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString IssuedAt READ issuedAt DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString EffectedDate READ effectedDate DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString ExpiredDate READ expiredDate DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString Picture READ picture DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString CardReaderId READ cardReaderId DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString SexDesc READ sexDesc DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(QString iccidnum READ iccidnum DESIGNABLE true SCRIPTABLE true STORED true)
    // The other kinds of card (empty for a resident identity card). Revision 1:
    // added later, so the ActiveX host numbers them after the methods and the
    // earlier members keep their dispatch ids.
    Q_PROPERTY(QString CardKind READ cardKind REVISION 1 SCRIPTABLE true STORED true)
    Q_PROPERTY(QString EnglishName READ englishName REVISION 1 SCRIPTABLE true STORED true)
    Q_PROPERTY(QString Nationality READ nationality REVISION 1 SCRIPTABLE true STORED true)
    Q_PROPERTY(QString PassNumber READ passNumber REVISION 1 SCRIPTABLE true STORED true)
    Q_PROPERTY(QString IssueCount READ issueCount REVISION 1 SCRIPTABLE true STORED true)
    Q_PROPERTY(QString CardVersion READ cardVersion REVISION 1 SCRIPTABLE true STORED true)
    Q_PROPERTY(QString AuthorityCode READ authorityCode REVISION 1 SCRIPTABLE true STORED true)

public:
    explicit IDCardReader(QObject* parent = nullptr);
    // For a front end serving several pages: every object uses the same two
    // readers, which the front end owns and keeps beyond the object. The
    // maker's reader then stays open between operations: it is opened,
    // checked and its security module asked for status and ID only when it
    // is not open (a page's own ListReaderCard asks the kept reader for its
    // status too), and it is closed on a result that says the device is gone
    // or unusable (1, 2, 3). A kept handle that fails that way is opened
    // afresh once and the operation run again, so that a replugged reader
    // answers as after a reopen.
    IDCardReader(VR7400HidReader* sharedUsb, VR7400ReaderSdt* sharedSdt,
                 QObject* parent = nullptr);
    ~IDCardReader() override;

    // Not scriptable: the hosting front end reports the page it serves.
    void setPageOrigin(const QString& origin) override;
    void setPageOrigins(const QStringList& pages) override;

    // Also for front ends only, none of them scriptable.
    // A front end that admits pages through a site list of its own (the
    // loopback bridge) hands that list over; the page is then checked against
    // it instead of the plug-in's "allowedOrigins".
    void setSiteList(const OriginPolicy& policy);
    // JPEG quality of the picture of both card faces composed after each read;
    // 0 or less composes none, as without this call.
    void setCardImageQuality(int quality);
    // The files "readerType" is read from, in order, a later file's value
    // winning, for front ends whose settings live elsewhere than beside the
    // host application (an installed bridge); for every object of the
    // process, set before the first. Empty: the plug-in's file.
    static void setConfigFiles(const QStringList& paths);
    // That picture as Base64 JPEG; empty while no reader is chosen.
    QString cardImage() const;
    // Whether the last operation chose a reader (the properties then show its record).
    bool readerChosen() const { return currentReader != nullptr; }
    // Why the configured "readerType" was refused at the last operation (no
    // reader is then tried); empty when it was understood.
    QString readerTypeProblem() const { return readerTypeProblem_; }
    // That reader, whose record the properties show; null while none is chosen.
    const VR7400Reader* chosenReader() const { return currentReader; }

    // Marks the ActiveX object safe for scripting and initialisation; null
    // outside the ActiveX host.
    AxAggregated* createAggregate() override;

    QString name() const;
    QString sex() const;
    QString nation() const;
    QString born() const;
    QString address() const;
    QString cardNo() const;
    QString issuedAt() const;
    QString effectedDate() const;
    QString expiredDate() const;
    QString picture() const;
    QString cardReaderId() const;
    QString sexDesc() const;
    QString iccidnum() const;
    QString cardKind() const;
    QString englishName() const;
    QString nationality() const;
    QString passNumber() const;
    QString issueCount() const;
    QString cardVersion() const;
    QString authorityCode() const;

public slots:
    // 1 when a reader is open and answers its status query, else 0.
    int ListReaderCard();
    // "0" read; "-1" no reader; "-4" timeout; "-6" no card or not selectable; "-2" other.
    QString ReadCard();
    // 0 read into iccidnum; -1 no reader; -4 timeout; -2 other.
    int ReadICCID();
    // 0 blank SIM card; 1 already written; -1 no reader; -4 timeout; -2 other.
    int ReadCardType();
    // Writes the SMS centre, then (only if that worked) both IMSI records.
    // 0 written; -1 no reader; -4 timeout; -3 malformed input; -2 other.
    int WriteCard(QString imsi, QString smsNum);
    void about();

private:
    bool pageAllowed();
    // ListReaderCard's work; `askKeptReader`: a kept maker's reader answers a status query
    // before it is chosen (the page's own ListReaderCard), else it is taken as it is.
    int chooseReader(bool askKeptReader);
    // ListReaderCard, then `operation` on the chosen reader; nullopt when no
    // reader could be chosen.
    template <typename Operation> std::optional<int> onReader(Operation operation);

    // [Plugin] allowedOrigins, or local pages only when the file has a mistake there.
    OriginPolicy siteListFromFile();

    int configuredReaderType();
    // The current reader's text field, trimmed; empty while none is chosen.
    QString field(QString (VR7400Reader::*getter)() const) const;

    VR7400Reader* currentReader = nullptr;
    VR7400ReaderSdt* sdtReader = nullptr;
    VR7400HidReader* usbReader = nullptr;
    const bool sharedReaders;
    bool keptHandleUsed = false; // the last ListReaderCard chose an already open maker's reader
    QString iccid;
    int readerType = 0;
    QSettings* settings = nullptr;
    QStringList pageOrigins_; // each must be allowed; none: refused
    std::optional<OriginPolicy> siteList_;
    // The settings file's mistakes logged last: each is logged once, not at every call.
    QStringList loggedProblems_;
    QString readerTypeProblem_;
};
