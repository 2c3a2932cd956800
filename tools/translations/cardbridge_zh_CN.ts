<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ConfigFile</name>
    <message>
        <source>%1 line %2: %3</source>
        <translation>%1 第 %2 行：%3</translation>
    </message>
    <message>
        <source>[%1] appears a second time (first on line %2); its settings are ignored: keep one [%1] group</source>
        <translation>[%1] 第二次出现（第一次在第 %2 行）；其设置被忽略：只保留一个 [%1] 组</translation>
    </message>
    <message>
        <source>group [%1] ignored: group names are case-sensitive, write [%2]</source>
        <translation>组 [%1] 被忽略：组名区分大小写，请写作 [%2]</translation>
    </message>
    <message>
        <source>line ignored, no key=value: %1</source>
        <translation>此行被忽略，不是 键=值 的形式：%1</translation>
    </message>
    <message>
        <source>%1 ends at ";", which starts a comment: separate entries with commas</source>
        <translation>%1 在“;”处截断（“;”开始注释）：请用逗号分隔各项</translation>
    </message>
    <message>
        <source>key %1 in [%2] ignored: keys are case-sensitive, write %3</source>
        <translation>[%2] 中的键 %1 被忽略：键名区分大小写，请写作 %3</translation>
    </message>
    <message>
        <source>unknown key %1 in [%2] ignored</source>
        <translation>[%2] 中的未知键 %1 被忽略</translation>
    </message>
    <message>
        <source>key %1 in [%2] ignored: it belongs in [%3]</source>
        <translation>[%2] 中的键 %1 被忽略：它应属于 [%3]</translation>
    </message>
    <message>
        <source>] or [</source>
        <translation>] 或 [</translation>
    </message>
    <message>
        <source>before any group</source>
        <translation>位于任何组之前</translation>
    </message>
    <message>
        <source>in [%1]</source>
        <translation>位于 [%1] 中</translation>
    </message>
    <message>
        <source>key %1 %2 ignored: it belongs in [%3]</source>
        <translation>键 %1 %2，被忽略：它应属于 [%3]</translation>
    </message>
    <message>
        <source>cannot be read (%1): its settings are ignored</source>
        <translation>无法读取（%1）：其设置被忽略</translation>
    </message>
    <message>
        <source>is UTF-16 text: its settings are ignored; save it as UTF-8</source>
        <translation>是 UTF-16 文本：其设置被忽略；请另存为 UTF-8</translation>
    </message>
    <message>
        <source>is not UTF-8 text: its settings are ignored; save it as UTF-8</source>
        <translation>不是 UTF-8 文本：其设置被忽略；请另存为 UTF-8</translation>
    </message>
</context>
<context>
    <name>cardbridge</name>
    <message>
        <source>Serves the identity card reader to web pages over WebSocket on this machine only.

Settings: group [Bridge] of IDCardReaderConfig.ini (port, allowedOrigins,
cardImageQuality); the reader choice is readerType of group [Plugin].</source>
        <translation>仅在本机上通过 WebSocket 向网页提供身份证读卡器。

设置：IDCardReaderConfig.ini 的 [Bridge] 组（port、allowedOrigins、
cardImageQuality）；读卡器的选择是 [Plugin] 组的 readerType。</translation>
    </message>
    <message>
        <source>Installed in
/usr/bin, cardbridge reads /etc/cardbridge/IDCardReaderConfig.ini, then
~/.config/cardbridge/IDCardReaderConfig.ini, then the --config file, a later
file's value winning; elsewhere the file beside the program, then the --config
file. The photo decoder libwlt.so and the desk reader libraries go into
/usr/lib/&lt;triplet&gt;/vr7400reader (owned by root), or the folder
VR7400_LIBRARY_DIR names; else they are looked for beside the program.

Started by systemd with sockets (cardbridge.socket), it serves on those and
ignores --port and --listen.

Exit status: 0 after a stop by SIGINT or SIGTERM, 1 when the port cannot be
taken, 2 on a usage error.</source>
        <translation>安装在 /usr/bin 中时，cardbridge 依次读取
/etc/cardbridge/IDCardReaderConfig.ini、~/.config/cardbridge/IDCardReaderConfig.ini
和 --config 指定的文件，后读的文件中的值优先；在其他位置则读取程序旁边的文件，
然后是 --config 指定的文件。照片解码库 libwlt.so 和台式读卡器的库放在
/usr/lib/&lt;triplet&gt;/vr7400reader（属于 root）或 VR7400_LIBRARY_DIR 指定的文件夹中；
否则在程序旁边查找。

由 systemd 通过套接字（cardbridge.socket）启动时，它在这些套接字上服务，
并忽略 --port 和 --listen。

退出状态：因 SIGINT 或 SIGTERM 停止后为 0，无法占用端口时为 1，用法错误时为 2。</translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation>显示版本并退出。</translation>
    </message>
    <message>
        <source>Port of the pages and the WebSocket (default: the file's, else %1; 0: any free one).</source>
        <translation>页面和 WebSocket 的端口（默认：设置文件中的，否则为 %1；0：任一空闲端口）。</translation>
    </message>
    <message>
        <source>Listen on this address only: 127.0.0.1, ::1 or localhost (both, the default). May be repeated; no other address is accepted.</source>
        <translation>只在此地址上监听：127.0.0.1、::1 或 localhost（两者，默认）。可重复；不接受其他地址。</translation>
    </message>
    <message>
        <source>Log the reader library's debug lines and the lines that quote a page's arguments too (they include the SIM numbers written).</source>
        <translation>同时记录读卡库的调试行以及引用页面参数的行（其中包括写入的 SIM 号码）。</translation>
    </message>
    <message>
        <source>Read this settings file after the others (see above).</source>
        <translation>在其他设置文件之后读取此设置文件（见上文）。</translation>
    </message>
    <message>
        <source>Serve the card reader extension over standard input and output, as the browser starts it (first argument; no port is opened).</source>
        <translation>像浏览器启动它那样，通过标准输入输出为读卡器扩展服务（须为第一个参数；不打开端口）。</translation>
    </message>
    <message>
        <source>--native-messaging must be the first argument</source>
        <translation>--native-messaging 必须是第一个参数</translation>
    </message>
    <message>
        <source>no settings file: %1</source>
        <translation>没有此设置文件：%1</translation>
    </message>
    <message>
        <source>no port number: %1</source>
        <translation>不是端口号：%1</translation>
    </message>
    <message>
        <source>port is no port number: %1</source>
        <translation>port 不是端口号：%1</translation>
    </message>
    <message>
        <source>cardImageQuality is no number from 0 to 100: %1</source>
        <translation>cardImageQuality 不是 0 到 100 之间的数字：%1</translation>
    </message>
    <message>
        <source>cardbridge ignores a setting of %1: %2</source>
        <translation>cardbridge 忽略 %1 中的一项设置：%2</translation>
    </message>
    <message>
        <source>cardbridge admits its own pages only until %1 is mended</source>
        <translation>在 %1 修正之前，cardbridge 只允许它自己的页面</translation>
    </message>
    <message>
        <source>cardbridge reads the
file beside the program; installed under Program Files (where only administrators
may change that file), then the user's %APPDATA%\CardBridge\IDCardReaderConfig.ini;
then the --config file, a later file's value winning. The photo decoder wlt.dll
and the desk reader DLLs (sdtapi.dll, jlsdtapi.dll) go into the program's folder.

Exit status: 0 after a stop, 1 when the port cannot be taken, 2 on a usage error.</source>
        <translation>cardbridge 读取程序旁边的文件；安装在 Program Files 下时（该文件只有管理员能修改），
再读取用户的 %APPDATA%\CardBridge\IDCardReaderConfig.ini；然后是 --config 指定的文件，
后读的文件中的值优先。照片解码库 wlt.dll 和台式读卡器的
DLL（sdtapi.dll、jlsdtapi.dll）放在程序所在的文件夹中。

退出状态：停止后为 0，无法占用端口时为 1，用法错误时为 2。</translation>
    </message>
</context>
</TS>
