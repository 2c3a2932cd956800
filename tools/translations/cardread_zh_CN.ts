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
        <source>%1 ends at &quot;;&quot;, which starts a comment: separate entries with commas</source>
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
    <name>cardread</name>
    <message>
        <source>the reader is not open or was lost</source>
        <translation>读卡器未打开或已断开</translation>
    </message>
    <message>
        <source>the reader did not answer in time</source>
        <translation>读卡器响应超时</translation>
    </message>
    <message>
        <source>the transfer to or from the reader failed (was it unplugged?)</source>
        <translation>与读卡器的数据传输失败（是否已拔出？）</translation>
    </message>
    <message>
        <source>the photo could not be decoded</source>
        <translation>照片无法解码</translation>
    </message>
    <message>
        <source>the SAM service could not be reached</source>
        <translation>无法连接 SAM 服务</translation>
    </message>
    <message>
        <source>a parameter was refused</source>
        <translation>参数被拒绝</translation>
    </message>
    <message>
        <source>a file could not be opened</source>
        <translation>无法打开文件</translation>
    </message>
    <message>
        <source>the reader&apos;s answer had a bad checksum</source>
        <translation>读卡器应答的校验和错误</translation>
    </message>
    <message>
        <source>the reader&apos;s answer had a wrong length</source>
        <translation>读卡器应答的长度错误</translation>
    </message>
    <message>
        <source>the reader refused the command</source>
        <translation>读卡器拒绝了该命令</translation>
    </message>
    <message>
        <source>the reader reported an unknown error</source>
        <translation>读卡器报告了未知错误</translation>
    </message>
    <message>
        <source>the card failed its check</source>
        <translation>卡片验证失败</translation>
    </message>
    <message>
        <source>the card is not of the expected kind, or the SIM card is written already</source>
        <translation>卡片类型不符，或 SIM 卡已写入</translation>
    </message>
    <message>
        <source>no card on the reader</source>
        <translation>读卡器上没有卡</translation>
    </message>
    <message>
        <source>the card gave no random number</source>
        <translation>卡片未返回随机数</translation>
    </message>
    <message>
        <source>the SAM service could not lend its security module</source>
        <translation>SAM 服务无法提供安全模块</translation>
    </message>
    <message>
        <source>no card found (none on the reader, or it was read already)</source>
        <translation>未找到卡（读卡器上没有卡，或已读过）</translation>
    </message>
    <message>
        <source>the identity card could not be selected</source>
        <translation>无法选中身份证</translation>
    </message>
    <message>
        <source>the card does not hold this item</source>
        <translation>卡中没有此项内容</translation>
    </message>
    <message>
        <source>the reader is open already</source>
        <translation>读卡器已打开</translation>
    </message>
    <message>
        <source>decryption failed</source>
        <translation>解密失败</translation>
    </message>
    <message>
        <source>the device does not support this</source>
        <translation>此设备不支持该操作</translation>
    </message>
    <message>
        <source>the card was taken away during the read, or the read was cut short</source>
        <translation>读卡过程中卡被拿走，或读卡被中断</translation>
    </message>
    <message>
        <source>the SAM service refused the login</source>
        <translation>SAM 服务拒绝登录</translation>
    </message>
    <message>
        <source>the reader is busy with another read</source>
        <translation>读卡器正忙于另一次读卡</translation>
    </message>
    <message>
        <source>the reader is in the wrong state for that</source>
        <translation>读卡器状态不允许此操作</translation>
    </message>
    <message>
        <source>the reader reported result %1</source>
        <translation>读卡器返回结果 %1</translation>
    </message>
    <message>
        <source>opening reader type %1</source>
        <translation>打开类型为 %1 的读卡器</translation>
    </message>
    <message>
        <source>no reader found (is it plugged in, and does it have a driver libusb can open: WinUSB from the reader&apos;s own installer, or the maker&apos;s driver?)</source>
        <translation>未找到读卡器（是否已插好？是否装有 libusb 可用的驱动：读卡器自带安装程序中的 WinUSB，或厂商的驱动？）</translation>
    </message>
    <message>
        <source>no reader found (is it plugged in, and may this user open it? see the udev rule)</source>
        <translation>未找到读卡器（是否已插好？此用户是否有权打开它？请参阅 udev 规则）</translation>
    </message>
    <message>
        <source>the SIM card is written already</source>
        <translation>SIM 卡已写入</translation>
    </message>
    <message>
        <source>Reads a Chinese resident identity card from a card reader and prints what
it holds. On the maker&apos;s desk reader and the shared reader it also reads and
writes SIM cards.

Commands (default: read):
  read                      read the card on the reader and print every field
  status                    check that the reader and its security module answer
  watch                     keep reading: one line per event (reader connected, card, card
                            removed, reader lost) until interrupted; finds the reader again
                            after it was unplugged; --interval MS between reads (500),
                            --events N to stop after N lines; with --json one object a line
  iccid                     print the SIM card&apos;s ICCID
  imsi                      print the SIM card&apos;s 2G and 3G IMSI records
  blank-check               tell whether the SIM card is still blank
  write-imsi IMSI1 [IMSI2]  write the 2G IMSI and, if given, the 3G IMSI (15 digits each)
  write-smsc NUMBER         write the SMS centre: 11 digits (+86 is added) or + and 13 digits
  serve                     shared reader only: stay connected to the SAM service and read the
                            card each time the service asks for a read, printing each record,
                            until interrupted (Ctrl+C)

Reader types (--type):
  32  the maker&apos;s USB reader (vendor 0483, product 5750); --param is not used
  64  the shared reader (vendor 5000, product 0500), which borrows a security module
      from a remote SAM service; --param names the service and the login:
      {&quot;cmsUrl&quot;:&quot;wss://HOST:PORT/PATH&quot;,&quot;userName&quot;:&quot;NAME&quot;,&quot;userPwd&quot;:&quot;PASSWORD&quot;}
      (optional &quot;timeout&quot;: ms of service silence before the connection is dropped)
  16  the file reader; --param is a JSON object naming the captured files
  1   a desk reader through the sdtapi library; --param e.g. {&quot;port&quot;:-1}
  2   a Routon desk reader through the jlsdtapi library; --param e.g. {&quot;port&quot;:-1}

The open parameter may hold a password: on the command line (--param) it is
visible to every user of this machine while cardread runs. Give it with
--param-file FILE (a file only its owner may read) or --param - (standard
input) instead.

</source>
        <translation>读取读卡器上的中国居民身份证并输出其内容。在厂商的台式读卡器和共享读卡器上，
还可读写 SIM 卡。

命令（默认：read）：
  read                      读取读卡器上的身份证并输出每个字段
  status                    检查读卡器及其安全模块是否应答
  watch                     持续读卡：每个事件一行（读卡器已连接、卡、卡已移走、
                            读卡器断开），直到被中断；读卡器拔出后会重新找到它；
                            --interval MS 为两次读卡之间的间隔（500），
                            --events N 在 N 行后停止；配合 --json 每行一个对象
  iccid                     输出 SIM 卡的 ICCID
  imsi                      输出 SIM 卡的 2G 和 3G IMSI 记录
  blank-check               判断 SIM 卡是否仍为空白卡
  write-imsi IMSI1 [IMSI2]  写入 2G IMSI，如给出则同时写入 3G IMSI（各 15 位数字）
  write-smsc NUMBER         写入短信中心号码：11 位数字（自动加 +86）或 + 加 13 位数字
  serve                     仅限共享读卡器：保持与 SAM 服务的连接，每当服务请求时读卡
                            并输出每条记录，直到被中断（Ctrl+C）

读卡器类型（--type）：
  32  厂商的 USB 读卡器（厂商 0483，产品 5750）；不使用 --param
  64  共享读卡器（厂商 5000，产品 0500），向远程 SAM 服务借用安全模块；
      --param 指定服务和登录信息：
      {&quot;cmsUrl&quot;:&quot;wss://HOST:PORT/PATH&quot;,&quot;userName&quot;:&quot;NAME&quot;,&quot;userPwd&quot;:&quot;PASSWORD&quot;}
      （可选 &quot;timeout&quot;：服务无响应多少毫秒后断开连接）
  16  文件读卡器；--param 是指定所采集文件的 JSON 对象
  1   通过 sdtapi 库的台式读卡器；--param 例如 {&quot;port&quot;:-1}
  2   通过 jlsdtapi 库的 Routon 台式读卡器；--param 例如 {&quot;port&quot;:-1}

打开参数中可能含有密码：写在命令行上（--param）时，cardread 运行期间本机的
每个用户都能看到它。请改用 --param-file FILE（只有其所有者能读取的文件）
或 --param -（标准输入）。

</translation>
    </message>
    <message>
        <source>Settings: group [cardread] of IDCardReaderConfig.ini, keys &quot;type&quot; (the default
--type) and &quot;paramFile&quot; (the default --param-file). Installed in /usr/bin,
cardread reads /etc/cardbridge/IDCardReaderConfig.ini, then
~/.config/cardbridge/IDCardReaderConfig.ini, then the --config file, a later
file&apos;s value winning; elsewhere the file beside the program, then --config.
Options on the command line win over all files.

The photo is decoded by libwlt.so, looked for in /usr/lib/&lt;triplet&gt;/vr7400reader
(or the folder VR7400_LIBRARY_DIR names, when only root and this user can
change it), else beside the program; without it a card reads without photo.
The photo is written to vr7400.bmp in the temporary folder (TMPDIR); its path
is printed after the record only when this read wrote it. Text is UTF-8.

</source>
        <translation>设置：IDCardReaderConfig.ini 的 [cardread] 组，键 &quot;type&quot;（默认的 --type）
和 &quot;paramFile&quot;（默认的 --param-file）。安装在 /usr/bin 中时，cardread 依次读取
/etc/cardbridge/IDCardReaderConfig.ini、~/.config/cardbridge/IDCardReaderConfig.ini
和 --config 指定的文件，后读的文件中的值优先；在其他位置则读取程序旁边的文件，
然后是 --config。命令行上的选项优先于所有文件。

照片由 libwlt.so 解码，它在 /usr/lib/&lt;triplet&gt;/vr7400reader（或 VR7400_LIBRARY_DIR
指定的文件夹，仅当只有 root 和此用户能修改它时）中查找，否则在程序旁边查找；
没有它时读卡不含照片。照片写入临时文件夹（TMPDIR）中的 vr7400.bmp；只有本次
读卡写入了它，才会在记录之后输出其路径。文本为 UTF-8。

</translation>
    </message>
    <message>
        <source>With --card-image FILE the read also composes the picture of both card faces
(JPEG) and writes it to FILE as a new file (a link at FILE is replaced, not
followed; a FIFO, device or folder there is refused); --watermark lays an
image over each face, e.g. the one built in: --watermark :/res/wm.png.
Composing draws text, so cardread then starts Qt&apos;s GUI side (on the offscreen
platform when there is no display).

Failures name their cause and the reader&apos;s result code with its message, e.g.
&quot;cardread: reading the card: no card on the reader (65 读卡失败)&quot;. With --json
every outcome is one JSON object on standard output, a failure as
{&quot;ok&quot;:false,&quot;code&quot;:65,&quot;cause&quot;:&quot;...&quot;,&quot;message&quot;:&quot;读卡失败&quot;}.

</source>
        <translation>使用 --card-image FILE 时，读卡还会合成身份证正反面图像（JPEG）并作为新文件
写入 FILE（FILE 处的链接会被替换而不是跟随；FIFO、设备或文件夹会被拒绝）；
--watermark 在每一面上叠加一幅图像，例如内置的：--watermark :/res/wm.png。
合成需要绘制文字，因此 cardread 这时会启动 Qt 的图形部分（没有显示器时使用
offscreen 平台）。

失败时会说明原因以及读卡器的结果码和消息，例如
&quot;cardread: 读卡: 读卡器上没有卡 (65 读卡失败)&quot;。使用 --json 时每个结果都是
标准输出上的一个 JSON 对象，失败时为
{&quot;ok&quot;:false,&quot;code&quot;:65,&quot;cause&quot;:&quot;...&quot;,&quot;message&quot;:&quot;读卡失败&quot;}。

</translation>
    </message>
    <message>
        <source>Exit status:
  0  success (blank-check: the SIM card is blank)
  1  the reader, the card or a file failed
  2  usage error (options, command, arguments, reader type, --param, --param-file)
  3  no reader found, or it has no driver libusb can open (WinUSB from the
     reader&apos;s own installer, or the maker&apos;s driver)
  4  no card on the reader
  5  blank-check: the SIM card is written already

Environment:
  TEMP                folder of the photo file vr7400.bmp
  QT_QPA_PLATFORM     Qt&apos;s display platform for --card-image

Examples:
  cardread                       read the card on the USB reader
  cardread --json &gt; card.json    the same, as JSON
  cardread --card-image card.jpg --watermark :/res/wm.png
                                 read and write the card image, watermarked
  cardread watch                 print each card presented, all day long
  cardread imsi                  show the SIM card&apos;s IMSI records
  cardread --type 64 --param-file %USERPROFILE%\sam.json serve
                                 serve the service&apos;s read requests on the shared reader
                                 (sam.json: {&quot;cmsUrl&quot;:&quot;wss://sam.example:8443/ws&quot;,
                                 &quot;userName&quot;:&quot;desk1&quot;,&quot;userPwd&quot;:&quot;...&quot;})
  cardread --version             print the version</source>
        <translation>退出状态：
  0  成功（blank-check：SIM 卡为空白卡）
  1  读卡器、卡或文件出错
  2  用法错误（选项、命令、参数、读卡器类型、--param、--param-file）
  3  未找到读卡器，或它没有 libusb 可用的驱动（读卡器自带安装程序中的
     WinUSB，或厂商的驱动）
  4  读卡器上没有卡
  5  blank-check：SIM 卡已写入

环境变量：
  TEMP                照片文件 vr7400.bmp 所在的文件夹
  QT_QPA_PLATFORM     --card-image 使用的 Qt 显示平台

示例：
  cardread                       读取 USB 读卡器上的身份证
  cardread --json &gt; card.json    同上，输出 JSON
  cardread --card-image card.jpg --watermark :/res/wm.png
                                 读卡并写出带水印的身份证图像
  cardread watch                 整天输出每张放上的卡
  cardread imsi                  显示 SIM 卡的 IMSI 记录
  cardread --type 64 --param-file %USERPROFILE%\sam.json serve
                                 在共享读卡器上响应服务的读卡请求
                                 （sam.json：{&quot;cmsUrl&quot;:&quot;wss://sam.example:8443/ws&quot;,
                                 &quot;userName&quot;:&quot;desk1&quot;,&quot;userPwd&quot;:&quot;...&quot;}）
  cardread --version             输出版本</translation>
    </message>
    <message>
        <source>--param and --param-file exclude each other</source>
        <translation>--param 与 --param-file 不能同时使用</translation>
    </message>
    <message>
        <source>--param -: standard input: %1</source>
        <translation>--param -：标准输入：%1</translation>
    </message>
    <message>
        <source>--param-file %1: %2</source>
        <translation>--param-file %1：%2</translation>
    </message>
    <message>
        <source>Show this help and exit.</source>
        <translation>显示此帮助并退出。</translation>
    </message>
    <message>
        <source>Show the version and exit.</source>
        <translation>显示版本并退出。</translation>
    </message>
    <message>
        <source>Reader type (default 32, the maker&apos;s USB reader).</source>
        <translation>读卡器类型（默认 32，厂商的 USB 读卡器）。</translation>
    </message>
    <message>
        <source>Open parameter text of the reader type; - reads it from standard input. Other users can see a --param TEXT: give a password through --param-file or -.</source>
        <translation>该读卡器类型的打开参数文本；- 表示从标准输入读取。其他用户能看到 --param TEXT：密码请通过 --param-file 或 - 提供。</translation>
    </message>
    <message>
        <source>Read the open parameter from FILE, which only its owner may read.</source>
        <translation>从 FILE 读取打开参数（该文件只能由其所有者读取）。</translation>
    </message>
    <message>
        <source>Read this settings file after the others (see Settings).</source>
        <translation>在其他设置文件之后读取此设置文件（见“设置”）。</translation>
    </message>
    <message>
        <source>Print the outcome as one JSON object.</source>
        <translation>以一个 JSON 对象输出结果。</translation>
    </message>
    <message>
        <source>Show the library&apos;s log on standard error.</source>
        <translation>在标准错误上显示读卡库的日志。</translation>
    </message>
    <message>
        <source>Also write the composed card image (JPEG) to FILE.</source>
        <translation>同时把合成的身份证正反面图像（JPEG）写入 FILE。</translation>
    </message>
    <message>
        <source>watch: milliseconds between reads (500).</source>
        <translation>watch：两次读卡之间的毫秒数（500）。</translation>
    </message>
    <message>
        <source>watch: stop after N events.</source>
        <translation>watch：N 个事件后停止。</translation>
    </message>
    <message>
        <source>Watermark image over the card image (a file, or :/res/wm.png).</source>
        <translation>叠加在身份证图像上的水印图像（文件，或 :/res/wm.png）。</translation>
    </message>
    <message>
        <source>read (default), status, watch, iccid, imsi, blank-check, write-imsi, write-smsc, serve.</source>
        <translation>read（默认）、status、watch、iccid、imsi、blank-check、write-imsi、write-smsc、serve。</translation>
    </message>
    <message>
        <source>Arguments of the command.</source>
        <translation>命令的参数。</translation>
    </message>
    <message>
        <source> (see --help)</source>
        <translation>（见 --help）</translation>
    </message>
    <message>
        <source>--config %1: no such file</source>
        <translation>--config %1：没有此文件</translation>
    </message>
    <message>
        <source>unknown command &quot;%1&quot; (see --help)</source>
        <translation>未知命令“%1”（见 --help）</translation>
    </message>
    <message>
        <source>--type %1</source>
        <translation>--type %1</translation>
    </message>
    <message>
        <source>type=%1 in [cardread] of %2</source>
        <translation>%2 的 [cardread] 中的 type=%1</translation>
    </message>
    <message>
        <source>%1: %2; known: %3 (see --help)</source>
        <translation>%1：%2；可用的类型：%3（见 --help）</translation>
    </message>
    <message>
        <source>unknown reader type</source>
        <translation>未知的读卡器类型</translation>
    </message>
    <message>
        <source>not a reader type number</source>
        <translation>不是读卡器类型的数字</translation>
    </message>
    <message>
        <source>--card-image FILE goes with read, --watermark with --card-image (see --help)</source>
        <translation>--card-image FILE 只用于 read，--watermark 只与 --card-image 一起使用（见 --help）</translation>
    </message>
    <message>
        <source>--interval MS and --events N go with watch (see --help)</source>
        <translation>--interval MS 和 --events N 只用于 watch（见 --help）</translation>
    </message>
    <message>
        <source>%1 takes no arguments (see --help)</source>
        <translation>%1 不接受参数（见 --help）</translation>
    </message>
    <message>
        <source>--param is not JSON: %1</source>
        <translation>--param 不是 JSON：%1</translation>
    </message>
    <message>
        <source>longer than %1 bytes</source>
        <translation>超过 %1 字节</translation>
    </message>
    <message>
        <source>not a regular file</source>
        <translation>不是普通文件</translation>
    </message>
    <message>
        <source>other users may read it (it holds the password: chmod go-r %1)</source>
        <translation>其他用户可以读取它（其中有密码：chmod go-r %1）</translation>
    </message>
    <message>
        <source>device status</source>
        <translation>查询设备状态</translation>
    </message>
    <message>
        <source>reading the card</source>
        <translation>读卡</translation>
    </message>
    <message>
        <source>fetching field %1</source>
        <translation>获取字段 %1</translation>
    </message>
    <message>
        <source>SIM operations on reader type %1</source>
        <translation>在类型为 %1 的读卡器上进行 SIM 卡操作</translation>
    </message>
    <message>
        <source>%1: %2 (see --help)</source>
        <translation>%1：%2（见 --help）</translation>
    </message>
    <message>
        <source>reading the ICCID</source>
        <translation>读取 ICCID</translation>
    </message>
    <message>
        <source>reading the 2G IMSI</source>
        <translation>读取 2G IMSI</translation>
    </message>
    <message>
        <source>reading the 3G IMSI</source>
        <translation>读取 3G IMSI</translation>
    </message>
    <message>
        <source>blank check</source>
        <translation>空白卡检查</translation>
    </message>
    <message>
        <source>write-imsi needs IMSI1 [IMSI2] (see --help)</source>
        <translation>write-imsi 需要 IMSI1 [IMSI2]（见 --help）</translation>
    </message>
    <message>
        <source>writing the IMSI</source>
        <translation>写入 IMSI</translation>
    </message>
    <message>
        <source>an IMSI has 15 digits</source>
        <translation>IMSI 为 15 位数字</translation>
    </message>
    <message>
        <source>write-smsc needs one NUMBER (see --help)</source>
        <translation>write-smsc 需要一个号码 NUMBER（见 --help）</translation>
    </message>
    <message>
        <source>writing the SMSC</source>
        <translation>写入短信中心号码</translation>
    </message>
    <message>
        <source>an SMS centre number has 11 digits, or + and 13 digits</source>
        <translation>短信中心号码为 11 位数字，或 + 加 13 位数字</translation>
    </message>
    <message>
        <source>Exit status:
  0  success (blank-check: the SIM card is blank)
  1  the reader, the card or a file failed
  2  usage error (options, command, arguments, reader type, --param, --param-file)
  3  no reader found, or this user may not open it (udev rule: see cardread.md
     in /usr/share/doc/vr7400reader-tools)
  4  no card on the reader
  5  blank-check: the SIM card is written already

Environment:
  VR7400_LIBRARY_DIR  folder of the photo decoder and the desk reader libraries
  TMPDIR              folder of the photo file vr7400.bmp
  XDG_CONFIG_HOME     folder of the user&apos;s settings (default ~/.config)
  QT_QPA_PLATFORM     Qt&apos;s display platform for --card-image (offscreen without a display)

Examples:
  cardread                       read the card on the USB reader
  cardread --json &gt; card.json    the same, as JSON
  cardread --card-image card.jpg --watermark :/res/wm.png
                                 read and write the card image, watermarked
  cardread watch                 print each card presented, all day long
  cardread imsi                  show the SIM card&apos;s IMSI records
  cardread write-imsi 460001234567890 460001234567891
                                 write both IMSI records of a blank SIM card
  cardread --type 64 --param-file ~/.config/cardbridge/sam.json serve
                                 serve the service&apos;s read requests on the shared reader
                                 (sam.json: {&quot;cmsUrl&quot;:&quot;wss://sam.example:8443/ws&quot;,
                                 &quot;userName&quot;:&quot;desk1&quot;,&quot;userPwd&quot;:&quot;...&quot;}, chmod 600)
  cardread --version             print the version</source>
        <translation>退出状态：
  0  成功（blank-check：SIM 卡为空白卡）
  1  读卡器、卡或文件出错
  2  用法错误（选项、命令、参数、读卡器类型、--param、--param-file）
  3  未找到读卡器，或此用户无权打开它（udev 规则：见
     /usr/share/doc/vr7400reader-tools 中的 cardread.md）
  4  读卡器上没有卡
  5  blank-check：SIM 卡已写入

环境变量：
  VR7400_LIBRARY_DIR  照片解码库和台式读卡器库所在的文件夹
  TMPDIR              照片文件 vr7400.bmp 所在的文件夹
  XDG_CONFIG_HOME     用户设置所在的文件夹（默认 ~/.config）
  QT_QPA_PLATFORM     --card-image 使用的 Qt 显示平台（没有显示器时为 offscreen）

示例：
  cardread                       读取 USB 读卡器上的身份证
  cardread --json &gt; card.json    同上，输出 JSON
  cardread --card-image card.jpg --watermark :/res/wm.png
                                 读卡并写出带水印的身份证图像
  cardread watch                 整天输出每张放上的卡
  cardread imsi                  显示 SIM 卡的 IMSI 记录
  cardread write-imsi 460001234567890 460001234567891
                                 写入空白 SIM 卡的两条 IMSI 记录
  cardread --type 64 --param-file ~/.config/cardbridge/sam.json serve
                                 在共享读卡器上响应服务的读卡请求
                                 （sam.json：{&quot;cmsUrl&quot;:&quot;wss://sam.example:8443/ws&quot;,
                                 &quot;userName&quot;:&quot;desk1&quot;,&quot;userPwd&quot;:&quot;...&quot;}，chmod 600）
  cardread --version             输出版本</translation>
    </message>
    <message>
        <source>Settings: group [cardread] of IDCardReaderConfig.ini, keys &quot;type&quot; (the default
--type) and &quot;paramFile&quot; (the default --param-file). cardread reads the file
beside the program; installed under Program Files (where only administrators
may change that file), then the user&apos;s %APPDATA%\CardBridge\IDCardReaderConfig.ini;
then the --config file, a later file&apos;s value winning. Options on the command
line win over all files.

The photo is decoded by wlt.dll in the program&apos;s folder (the desk reader DLLs
sdtapi.dll and jlsdtapi.dll go there too); without it a card reads without
photo. The photo is written to vr7400.bmp in the temporary folder (%TEMP%);
its path is printed after the record only when this read wrote it.

</source>
        <translation>设置：IDCardReaderConfig.ini 的 [cardread] 组，键 &quot;type&quot;（默认的 --type）
和 &quot;paramFile&quot;（默认的 --param-file）。cardread 读取程序旁边的文件；安装在
Program Files 下时（该文件只有管理员能修改），再读取用户的
%APPDATA%\CardBridge\IDCardReaderConfig.ini；然后是 --config 指定的文件，后读的
文件中的值优先。命令行上的选项优先于所有文件。

照片由程序文件夹中的 wlt.dll 解码（台式读卡器的 DLL sdtapi.dll 和 jlsdtapi.dll
也放在那里）；没有它时读卡不含照片。照片写入临时文件夹（%TEMP%）中的
vr7400.bmp；只有本次读卡写入了它，才会在记录之后输出其路径。

</translation>
    </message>
</context>
</TS>
