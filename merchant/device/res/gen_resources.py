#!/usr/bin/env python3
"""Draws placeholder screen resources into a working directory's "res/" folder.

    merchant/device/res/gen_resources.py WORKDIR [--sign POSSIGN]

Status-bar icons ("res/statusbar_icon/" and its "480/" twins), the message-box button icons
("res/MenuIcons/Icons/Buttons/" and "240/"), the footer and Save button images
("res/MenuIcons/FooterMenu/" and "240/"), the menu tiles' icons (MENU_ICONS), the three animations ("res/Gif/") and, with --sign
(the possign program, run under the terminal root of TERMINAL_ROOT), the signed default pictures
"res/BgLogo/<width>/DefaultPicSigned.png". Each file is a plain field of its own colour with a
darker frame, sized to fit its cell."""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_default_pics import PICS, png  # noqa: E402

STATUS = ["modem-none", "modem-none-blue", "modem-blue", "mobile0", "mobile20", "mobile40", "mobile60",
          "mobile80", "mobile100", "mobile_NoSim", "wifiDeactive", "wifi33percent", "wifi66percent",
          "wifi-active", "battery15", "battery25", "battery50", "battery75", "battery100", "batteryc",
          "batterycFull", "batteryn", "directChargeNoBattery", "printer", "printer-on", "card", "card-blue",
          "lock", "lock-blue", "last", "last-blue", "next", "next-blue"]
BUTTONS = ["icon_btn_Ok", "icon_btn_Cancel", "icon_btn_Up", "icon_btn_Down", "icon_btn_Prev", "icon_btn_Next"]
FOOTER = ["button", "button-hover", "button-En", "button-hover-En", "save", "save-hover"]
# The menu tiles' icons (folder under "res/", file), drawn for the R67 and in "240/".
MENU_ICONS = [
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_txn.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_term.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_rep.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/", "icon_merch.png"),
    ("MenuIcons/FooterMenu/", "icon_pow.png"),
    ("MenuIcons/FooterMenu/", "icon_menu.png"),
    ("MenuIcons/FooterMenu/", "icon_wifi.png"),
    ("MenuIcons/FooterMenu/", "icon_prev.png"),
    ("MenuIcons/FooterMenu/", "icon_next_dis.png"),
    ("MenuIcons/FooterMenu/", "icon_prev_dis.png"),
    ("MenuIcons/FooterMenu/", "icon_next.png"),
    ("MenuIcons/FooterMenu/", "icon_ret.png"),
    ("MenuIcons/FooterMenu/", "icon_ret_en.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Transaction/", "icon_txn_PRINTBILL.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Transaction/", "icon_txn_BillSUM.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Transaction/", "icon_txn_NewTotalBill.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_Configuration.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ChTerminal.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_TerminalMgmt.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_SERIALPRINT.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ChPin.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ShiftMgmt.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_SUPPORT.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_PayBillProvince.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_AutoBuy.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_ChangeLanguage.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_PreferedConnection.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/", "icon_ter_LowPayment.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_ShiftStart.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_ShiftTerminate.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_SHIFTSTATUS.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_SHIFTENABLE.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ShiftMgmt/", "icon_Shift_mgmt_MENU_SHIFTSETTING.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ChPin/", "icon_ChPin_MENU_TerminalPin.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ChPin/", "icon_ChPin_MENU_ReloadPin.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/ChPin/", "icon_ChPin_MENU_ReloadSupPin.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_PosConfig.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_MorvelConfig.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_BarcodeConfig.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_FailedAlert.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_PCTOPOSCONFIG.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_BarcodeScanner.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_MerchantReceipt.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_SelectCFG.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_MENU_PinPad.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Terminal/Configuration/", "icon_Configuration_phoneSetting.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_Journal.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_PrintAgain.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_Shift.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_Setting.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_DatePeriod.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Rep_HourPeriod.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Transaction_inquiry.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/", "icon_Shaparak_Inquiry.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_BUY.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_BUY_With_ID.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_CHARGE.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_CHARGEMulti.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "jour_MSG_TopupTxn.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_BILL.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_MENU_PSErv.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_CREDITREFUND.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Journal/", "icon_jour_SegmentCard.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_BUY.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_BUY_With_ID.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_CHARGE.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MSG_TopupTxn.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_BILL.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MENU_PSErv.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MENU_OTHERREQU.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_MENU_LowPaymen.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_SegmentCard.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/PrintAgin/", "icon_RePrn_QR.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Setting/", "icon_Setting_MENU_PosSpecific.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Setting/", "icon_Setting_MENU_ComSetting.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Setting/", "icon_Setting_MENU_PcPosSetting.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Shift/", "icon_Shift_rep_MENU_ShiftBill.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Shift/", "icon_Shift_rep_MENU_ShiftBillDetail.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Reports/Shift/", "icon_Shift_rep_MENU_ShiftTotalBill.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_BuyListDefenition.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_DeleteTransactions.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_SHAPARAK.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_SUPPORTREQUEST.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_CurrencyInfo.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_MerchantManagement.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_QR_GetAmount.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_EchoTest.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/", "icon_Merch_MENU_ChargeGift.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/SUPPORTREQUEST/", "icon_Support_MENU_ROLLREQUEST.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/SUPPORTREQUEST/", "icon_Support_MENU_MALFUNCTIONREPORT.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/SUPPORTREQUEST/", "icon_Support_MENU_OTHERREQUESTo.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Buy.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Buy_With_ID.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Balance.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PayBill.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Charge.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSErv.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_MultiPurposeCard.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Buy_Segment.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_Balance_Segment.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_1.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_2.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_3.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_PSDynamic_4.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_QR_Payment.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/", "icon_Buy_MENU_QR_Inquiry.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/PayBill/", "icon_Buy_PayBill_PayTCBill.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/PayBill/", "icon_Buy_PayBill_PayOtherBi.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/PayBill/", "icon_Buy_PayBill_PayMciBill.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/IGPCCMI/", "icon_Buy_IGP_CreditRefund.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/", "icon_Buy_Charge_ChargeSingle.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/", "icon_Buy_Charge_ChargeTopUp.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/", "icon_Buy_Charge_ChargeMulti.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargeSlaeSingle.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargeSlaeBatch.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargeBalance.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Services/Merchant/MultiCharge/", "icon_Merch_MENU_MultiChargePrnAgain.png"),
    ("MenuIcons/MainMenu/Power/", "icon_TurnOff.png"),
    ("MenuIcons/MainMenu/Power/", "icon_Reset.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/ChargeSingle/", "icon_Charge_MENU_MCI.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/ChargeSingle/", "icon_Charge_MENU_MTN.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/ChargeSingle/", "icon__Charge_MENU_Rightel.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/ChargeSingle/", "icon_Charge_MENU_Tolvafon.png"),
    ("MenuIcons/MainMenu/ServicesAndBuy/Buy/Charge/ChargeSingle/", "icon_Charge_MENU_Default.png"),
]
GIFS = [("Loader.gif", 128, 128), ("WaitBar.gif", 250, 28), ("WaitBar_240.gif", 180, 23)]


def colour(name):
    d = hashlib.sha1(name.encode()).digest()
    return (64 + d[0] % 160, 64 + d[1] % 160, 64 + d[2] % 160)


def gif(w, h, rgb):
    """A one-frame GIF of one colour (uncompressed LZW codes, clear code every 100 pixels: the code width stays 8 bits)."""
    codes = []
    for i in range(w * h):
        if i % 100 == 0:
            codes.append(128)  # clear
        codes.append(0)
    codes.append(129)  # end
    bits, nbits, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 8
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF6, 0, 0))
    table = [rgb] + [(0, 0, 0)] * 127
    for c in table:
        data += bytes(c)
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x07"
    for i in range(0, len(out), 255):
        block = out[i:i + 255]
        data += bytes([len(block)]) + block
    data += b"\x00\x3b"
    return bytes(data)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) not in (2, 4) or (len(sys.argv) == 4 and sys.argv[2] != "--sign"):
        sys.exit("usage: gen_resources.py WORKDIR [--sign POSSIGN]")
    res = os.path.join(sys.argv[1], "res")
    for name in STATUS:
        write(os.path.join(res, "statusbar_icon", name + ".png"), png(16, 14, colour(name)))
        write(os.path.join(res, "statusbar_icon", "480", name + ".png"), png(30, 30, colour(name)))
    for name in BUTTONS:
        write(os.path.join(res, "MenuIcons/Icons/Buttons", name + ".png"), png(100, 56, colour(name)))
        write(os.path.join(res, "MenuIcons/Icons/Buttons/240", name + ".png"), png(50, 28, colour(name)))
    for name in FOOTER:
        write(os.path.join(res, "MenuIcons/FooterMenu", name + ".png"), png(160, 64, colour(name)))
        write(os.path.join(res, "MenuIcons/FooterMenu/240", name + ".png"), png(80, 32, colour(name)))
    for folder, name in MENU_ICONS:
        write(os.path.join(res, folder, name), png(96, 96, colour(name)))
        write(os.path.join(res, folder, "240", name), png(48, 48, colour(name)))
    for name, w, h in GIFS:
        write(os.path.join(res, "Gif", name), gif(w, h, colour(name)))
    if len(sys.argv) == 4:
        for w, h, rgb in PICS:
            with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as tmp:
                tmp.write(png(w, h, rgb))
            out = os.path.join(res, "BgLogo", str(w), "DefaultPicSigned.png")
            os.makedirs(os.path.dirname(out), exist_ok=True)
            subprocess.run([sys.argv[3], "idlelogo", str(w), str(h), tmp.name, out], check=True)
            os.unlink(tmp.name)


if __name__ == "__main__":
    main()
