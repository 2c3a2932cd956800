#pragma once

#include "vr7400api.h"
#include "vr7400reader_global.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QString>

// Base class of every reader kind: the eleven reader operations, the card
// record of the last card read and the photo / card-image settings.
class VR7400READER_EXPORT VR7400Reader : public QObject {
    Q_OBJECT
public:
    explicit VR7400Reader(QObject* parent = nullptr);
    ~VR7400Reader() override;

    // Declared factory; readers are constructed directly (see the C interface).
    static VR7400Reader* createReader(int type);
    static QString errorCodeDecription(int code);

    QString getName() const;
    QString getSex() const;
    QString getSexDesc();
    QString getNation() const;
    QString getNationDesc();
    QString getBorn() const;
    QString getAddress() const;
    QString getCardNo() const;
    QString getIssuedAt() const;
    QString getEffectedDate() const;
    QString getExpiredDate() const;
    QString getPicture() const;
    QString getCardImg() const;
    QString getCardReaderId() const;
    QString getFullSamIdStr() const;
    QByteArray getFpData() const;
    QByteArray getPicData() const;
    QString getSaveBmpFilePath() const;
    int getDrawCardImgQuality() const;
    int getPictureQuality() const;
    int getReaderType() const;
    int getOpenedPort() const;
    // The other card kinds' fields (trimmed), empty where the card has none.
    // The kind: "" for a resident identity card, "I" the foreign permanent
    // resident ID card of 2017, "J" the residence permit for Hong Kong, Macao
    // and Taiwan residents, "Y" the foreign permanent resident ID card of 2023.
    QString getCardKind() const;
    QString getEnglishName() const;
    QString getNationality() const;   // 3-letter code (ISO 3166-1 alpha-3)
    QString getPassNumber() const;    // the permit's travel permit number
    QString getIssueCount() const;    // how often the permit has been issued
    QString getCardVersion() const;   // the 2017 foreigner's card's version
    QString getAuthorityCode() const; // the 2017 foreigner's card's authority code

    void setName(const QString& value);
    void setSex(const QString& value);
    void setNation(const QString& value);
    void setNationDesc(const QString& value);
    void setBorn(const QString& value);
    void setAddress(const QString& value);
    void setCardNo(const QString& value);
    void setIssuedAt(const QString& value);
    void setEffectedDate(const QString& value);
    void setExpiredDate(const QString& value);
    void setPicture(const QString& value);
    void setCardImg(const QString& value);
    void setCardReaderId(const QString& value);
    void setFullSamIdStr(const QString& value);
    void setWatermarkFile(const QString& value);
    void setSaveBmpFilePath(const QString& value);
    void setOpenedPort(int value);
    void setDrawCardImgQuality(int value);
    void setPictureQuality(int value);
    void setReaderType(int value);
    void setCardKind(const QString& value);
    void setEnglishName(const QString& value);
    void setNationality(const QString& value);
    void setPassNumber(const QString& value);
    void setIssueCount(const QString& value);
    void setCardVersion(const QString& value);
    void setAuthorityCode(const QString& value);

    void ClearProperties();

public slots:
    virtual int openDevice(const QString& param);
    virtual int closeDevice();
    virtual int getDeviceStatus();
    virtual int readCard();
    virtual int readSamID();
    virtual int findCard();
    virtual int readICCID(QString& iccid);
    virtual int readIMSI(char type, QByteArray& imsi);
    virtual int checkSAMBlack();
    virtual int writeIMSI(const QString& imsi1, const QString& imsi2);
    virtual int writeSMSC(const QString& smsc);

protected:
    int parseBaseInfo(QByteArray text, QByteArray photo);
    int parseTextInfo(QByteArray text);
    int parsePicInfo(QByteArray photo);
    // Composes both card faces from the record and `photo` (whose background
    // becomes transparent) into cardImg: 0 when replaced, 160 otherwise.
    int drawCardImg(QImage& photo);

    // SIM encodings shared by every reader that provisions SIM cards; empty on
    // malformed input, so nothing is sent.
    QByteArray buildPureIMSI(const QString& imsi);
    QByteArray buildPDUSMSC(const QString& smsc);

    static void initNationDescription(QMap<QString, QString>* table);

    int readerType;
    qint64 openedPort;
    QString saveBmpFilePath;
    QString appDir;
    int drawCardImgQuality;
    int pictureQuality;
    QString watermarkFile;
    QByteArray fpData;
    QByteArray picData;
    QByteArray textData;
    QString name;
    QString sex;
    QString nation;
    QString born;
    QString address;
    QString cardNo;
    QString issuedAt;
    QString effectedDate;
    QString expiredDate;
    QString picture;
    QString cardImg;
    QString nationDesc;
    QString cardReaderId;
    QString fullSamIdStr;
    QString cardKind;
    QString englishName;
    QString nationality;
    QString passNumber;
    QString issueCount;
    QString cardVersion;
    QString authorityCode;
};
