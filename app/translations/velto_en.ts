<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>velto::app::AgentCard</name>
    <message>
        <source>Ввод ограничен: %1</source>
        <translation>Input limited: %1</translation>
    </message>
    <message>
        <source>Ввод недоступен: %1</source>
        <translation>Input unavailable: %1</translation>
    </message>
    <message>
        <source>Ввод: через портал рабочего стола (Wayland)</source>
        <translation>Input: through the desktop portal (Wayland)</translation>
    </message>
    <message>
        <source>Ввод: через портал рабочего стола (Wayland). Рабочий стол спрашивает разрешение при каждом включении.</source>
        <translation>Input: through the desktop portal (Wayland). The desktop asks for permission each time control is switched on.</translation>
    </message>
    <message>
        <source>Ввод: X11</source>
        <translation>Input: X11</translation>
    </message>
    <message>
        <source>Ввод недоступен</source>
        <translation>Input unavailable</translation>
    </message>
    <message>
        <source>PIN изменён после пейринга</source>
        <translation>PIN changed after pairing</translation>
    </message>
    <message>
        <source>PIN изменён после неверных попыток</source>
        <translation>PIN changed after wrong attempts</translation>
    </message>
    <message>
        <source>PIN изменён</source>
        <translation>PIN changed</translation>
    </message>
    <message>
        <source>Отключить</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Управление этим ПК</source>
        <translation>Control this PC</translation>
    </message>
    <message>
        <source>Введите этот PIN на пульте, чтобы подключиться</source>
        <translation>Enter this PIN on the remote to connect</translation>
    </message>
    <message>
        <source>Включено — ПК виден пультам. Для управления нужен PIN.</source>
        <translation>On — remotes can see this PC. Control needs the PIN.</translation>
    </message>
    <message>
        <source>Выключено — этот компьютер не виден и не управляется</source>
        <translation>Off — this computer is hidden and cannot be controlled</translation>
    </message>
    <message>
        <source>PIN %1</source>
        <translation>PIN %1</translation>
    </message>
    <message>
        <source>Ключ этого ПК: %1</source>
        <translation>This PC&apos;s key: %1</translation>
    </message>
    <message>
        <source>Подключён: %1</source>
        <translation>Connected: %1</translation>
    </message>
    <message>
        <source>Ожидание подключения…</source>
        <translation>Waiting for a connection…</translation>
    </message>
    <message>
        <source>Завершить сеанс «%1»</source>
        <translation>End the session of “%1”</translation>
    </message>
</context>
<context>
    <name>velto::app::AgentControl</name>
    <message>
        <source>Не удалось включить: %1</source>
        <translation>Could not switch on: %1</translation>
    </message>
    <message>
        <source>Ошибка агента: %1</source>
        <translation>Agent error: %1</translation>
    </message>
    <message>
        <source>Не удалось отключить: %1</source>
        <translation>Could not disconnect: %1</translation>
    </message>
</context>
<context>
    <name>velto::app::AppSettings</name>
    <message>
        <source>не задан домашний каталог (HOME)</source>
        <translation>no home directory is set (HOME)</translation>
    </message>
    <message>
        <source>не удалось создать папку %1</source>
        <translation>could not create the folder %1</translation>
    </message>
</context>
<context>
    <name>velto::app::Autostart</name>
    <message>
        <source>в пути к программе есть управляющие символы</source>
        <translation>the program&apos;s path contains control characters</translation>
    </message>
    <message>
        <source>не удалось создать папку %1</source>
        <translation>could not create the folder %1</translation>
    </message>
</context>
<context>
    <name>velto::app::BusyIndicator</name>
    <message>
        <source>Подождите…</source>
        <translation>Please wait…</translation>
    </message>
</context>
<context>
    <name>velto::app::ComputerList</name>
    <message>
        <source>Искать снова</source>
        <translation>Search again</translation>
    </message>
    <message>
        <source>Подключиться по адресу…</source>
        <translation>Connect by address…</translation>
    </message>
    <message>
        <source>На компьютере запустите Velto-агент и убедитесь, что телефон в той же Wi-Fi сети.</source>
        <translation>Start the Velto agent on the computer and make sure the phone is on the same Wi-Fi network.</translation>
    </message>
    <message>
        <source>Подключение к «%1»…</source>
        <translation>Connecting to “%1”…</translation>
    </message>
    <message>
        <source>Поиск компьютеров…</source>
        <translation>Searching for computers…</translation>
    </message>
    <message>
        <source>Компьютеры не найдены</source>
        <translation>No computers found</translation>
    </message>
</context>
<context>
    <name>velto::app::ComputerRow</name>
    <message>
        <source>этот компьютер</source>
        <translation>this computer</translation>
    </message>
    <message>
        <source>Это этот компьютер</source>
        <translation>This is this computer</translation>
    </message>
    <message>
        <source>Подключение…</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source> · подключение…</source>
        <translation> · connecting…</translation>
    </message>
</context>
<context>
    <name>velto::app::ConnectFlow</name>
    <message>
        <source>Не удалось подключиться: %1</source>
        <translation>Could not connect: %1</translation>
    </message>
    <message>
        <source>Это этот компьютер — управлять им с него же нельзя</source>
        <translation>This is this computer — it cannot control itself</translation>
    </message>
    <message>
        <source>Неверный адрес: %1</source>
        <translation>Invalid address: %1</translation>
    </message>
    <message>
        <source>Не удалось найти компьютер: %1</source>
        <translation>Could not find the computer: %1</translation>
    </message>
</context>
<context>
    <name>velto::app::CoreError</name>
    <message>
        <source>нужен PIN с экрана компьютера</source>
        <translation>the PIN from the computer&apos;s screen is needed</translation>
    </message>
    <message>
        <source>неверный PIN</source>
        <translation>wrong PIN</translation>
    </message>
    <message>
        <source>слишком много неверных PIN, попробуйте позже</source>
        <translation>too many wrong PINs, try again later</translation>
    </message>
    <message>
        <source>компьютер не прошёл проверку подлинности</source>
        <translation>the computer failed the authenticity check</translation>
    </message>
    <message>
        <source>компьютер отказал в подключении</source>
        <translation>the computer refused the connection</translation>
    </message>
    <message>
        <source>компьютер не ответил вовремя</source>
        <translation>the computer did not answer in time</translation>
    </message>
    <message>
        <source>нет пути к компьютеру по сети</source>
        <translation>no network route to the computer</translation>
    </message>
    <message>
        <source>не удалось установить защищённое соединение</source>
        <translation>could not set up a secure connection</translation>
    </message>
    <message>
        <source>компьютер нарушил протокол</source>
        <translation>the computer broke the protocol</translation>
    </message>
    <message>
        <source>неверный адрес</source>
        <translation>invalid address</translation>
    </message>
    <message>
        <source>не удалось прочитать или создать удостоверение этого устройства</source>
        <translation>could not read or create this device&apos;s identity</translation>
    </message>
    <message>
        <source>файл доверенных устройств не читается или не записывается</source>
        <translation>the trusted devices file cannot be read or written</translation>
    </message>
    <message>
        <source>порт уже занят другой программой</source>
        <translation>the port is already in use by another program</translation>
    </message>
    <message>
        <source>нет папки для данных программы (HOME не задан)</source>
        <translation>no folder for the program&apos;s data (HOME is not set)</translation>
    </message>
    <message>
        <source>компьютер знает только старый, менее надёжный пейринг</source>
        <translation>the computer knows only the older, less secure pairing</translation>
    </message>
    <message>
        <source>пейринг прерван: компьютер прислал неверные данные</source>
        <translation>pairing aborted: the computer sent invalid data</translation>
    </message>
    <message>
        <source>внутренняя ошибка</source>
        <translation>internal error</translation>
    </message>
    <message>
        <source>библиотека ядра недоступна</source>
        <translation>the core library is unavailable</translation>
    </message>
    <message>
        <source>непонятный ответ ядра</source>
        <translation>unreadable answer from the core</translation>
    </message>
</context>
<context>
    <name>velto::app::DialogFrame</name>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>velto::app::HomeDialogs</name>
    <message>
        <source>Ключ компьютера: %1</source>
        <translation>Computer&apos;s key: %1</translation>
    </message>
    <message>
        <source>Внимание: ключ этого компьютера изменился с тех пор, как вы ему доверились. Возможно, это другое устройство выдаёт себя за него. Вводите PIN, только если знаете, почему ключ сменился.</source>
        <translation>Warning: this computer&apos;s key has changed since you trusted it. Another device may be pretending to be it. Enter the PIN only if you know why the key changed.</translation>
    </message>
    <message>
        <source>Внимание: ключ этого компьютера изменился с тех пор, как вы доверились ему как «%1». Возможно, это другое устройство выдаёт себя за него. Вводите PIN, только если знаете, почему ключ сменился.</source>
        <translation>Warning: this computer&apos;s key has changed since you trusted it as “%1”. Another device may be pretending to be it. Enter the PIN only if you know why the key changed.</translation>
    </message>
    <message>
        <source>Сопряжение с «%1»</source>
        <translation>Pair with “%1”</translation>
    </message>
    <message>
        <source>Сопрячь</source>
        <translation>Pair</translation>
    </message>
    <message>
        <source>Сверьте ключ с тем, что показан под PIN на экране компьютера: они должны совпадать.</source>
        <translation>Compare the key with the one shown under the PIN on the computer&apos;s screen: they must match.</translation>
    </message>
    <message>
        <source>Введите PIN, показанный на экране компьютера.</source>
        <translation>Enter the PIN shown on the computer&apos;s screen.</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Старый способ сопряжения</source>
        <translation>Older pairing method</translation>
    </message>
    <message>
        <source>Продолжить</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>«%1» умеет только старый, менее надёжный способ сопряжения. Если за этот компьютер выдаёт себя другое устройство, по такой попытке оно может узнать PIN.</source>
        <translation>“%1” knows only the older, less secure pairing method. If another device is pretending to be this computer, such an attempt can reveal the PIN to it.</translation>
    </message>
    <message>
        <source>Продолжайте, только если уверены, что это ваш компьютер. Лучше обновите Velto на нём.</source>
        <translation>Continue only if you are sure this is your computer. Better still, update Velto on it.</translation>
    </message>
    <message>
        <source>Подключиться по адресу</source>
        <translation>Connect by address</translation>
    </message>
    <message>
        <source>Подключить</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>Адрес IPv4 или IPv6 либо имя компьютера; порт можно не указывать.</source>
        <translation>An IPv4 or IPv6 address or the computer&apos;s name; the port is optional.</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>192.168.1.20 или имя:45400</source>
        <translation>192.168.1.20 or name:45400</translation>
    </message>
</context>
<context>
    <name>velto::app::HomePage</name>
    <message>
        <source>%1 · Velto — пульт для ПК в локальной сети</source>
        <translation>%1 · Velto — LAN remote control for PCs</translation>
    </message>
    <message>
        <source>Проверить обновления</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>Не удалось сохранить настройки: %1</source>
        <translation>Could not save the settings: %1</translation>
    </message>
    <message>
        <source>Не удалось настроить автозапуск: %1</source>
        <translation>Could not set up autostart: %1</translation>
    </message>
    <message>
        <source>Проверяю обновления…</source>
        <translation>Checking for updates…</translation>
    </message>
    <message>
        <source>У вас последняя версия (%1)</source>
        <translation>You have the latest version (%1)</translation>
    </message>
</context>
<context>
    <name>velto::app::PadKeyboard</name>
    <message>
        <source>Поле клавиатуры</source>
        <translation>Keyboard field</translation>
    </message>
</context>
<context>
    <name>velto::app::PadPage</name>
    <message>
        <source>Назад</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Клавиатура</source>
        <translation>Keyboard</translation>
    </message>
    <message>
        <source>Связь потеряна — переподключение…</source>
        <translation>Connection lost — reconnecting…</translation>
    </message>
    <message>
        <source>ЛКМ</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>Левая кнопка</source>
        <translation>Left button</translation>
    </message>
    <message>
        <source>ПКМ</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>Правая кнопка</source>
        <translation>Right button</translation>
    </message>
</context>
<context>
    <name>velto::app::RemoteSession</name>
    <message>
        <source>компьютер не отвечает</source>
        <translation>the computer does not answer</translation>
    </message>
    <message>
        <source>Управление завершено на компьютере «%1»</source>
        <translation>Control was ended on the computer “%1”</translation>
    </message>
    <message>
        <source>Связь с «%1» потеряна: %2</source>
        <translation>Connection to “%1” lost: %2</translation>
    </message>
    <message>
        <source>«%1» больше не доверяет этому устройству: подключитесь заново с PIN</source>
        <translation>“%1” no longer trusts this device: connect again with the PIN</translation>
    </message>
</context>
<context>
    <name>velto::app::ScrollStrip</name>
    <message>
        <source>Прокрутка</source>
        <translation>Scroll</translation>
    </message>
    <message>
        <source>ПРОКРУТКА</source>
        <translation>SCROLL</translation>
    </message>
</context>
<context>
    <name>velto::app::SettingsDialog</name>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Сразу Online</source>
        <translation>Online at startup</translation>
    </message>
    <message>
        <source>Запускать Velto с системой и сразу включать «Управление этим ПК» — код для подключения виден на старте.</source>
        <translation>Start Velto with the system and switch on “Control this PC” right away — the connection code is shown at startup.</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
</context>
<context>
    <name>velto::app::TopBar</name>
    <message>
        <source>Искать компьютеры</source>
        <translation>Search for computers</translation>
    </message>
    <message>
        <source>Доверенные устройства</source>
        <translation>Trusted devices</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Обновление %1</source>
        <translation>Update %1</translation>
    </message>
</context>
<context>
    <name>velto::app::TouchSurface</name>
    <message>
        <source>Тачпад</source>
        <translation>Touchpad</translation>
    </message>
    <message>
        <source>Тачпад
1 палец — курсор · тап — клик
2 пальца — прокрутка</source>
        <translation>Touchpad
1 finger — pointer · tap — click
2 fingers — scroll</translation>
    </message>
</context>
<context>
    <name>velto::app::TrayPresence</name>
    <message>
        <source>Открыть Velto</source>
        <translation>Open Velto</translation>
    </message>
    <message>
        <source>Управляет: %1</source>
        <translation>Controlled by: %1</translation>
    </message>
    <message>
        <source>Отключить</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>Velto — управляет: %1</source>
        <translation>Velto — controlled by: %1</translation>
    </message>
</context>
<context>
    <name>velto::app::TrustDialog</name>
    <message>
        <source>(без имени)</source>
        <translation>(no name)</translation>
    </message>
    <message>
        <source>Доверенные устройства</source>
        <translation>Trusted devices</translation>
    </message>
    <message>
        <source>Пока нет доверенных устройств.

При первом подключении устройство вводит код — после этого оно появляется здесь, и код больше не спрашивается. Отзыв вернёт запрос кода.</source>
        <translation>No trusted devices yet.

A device enters the code when it first connects — after that it appears here and is not asked for the code again. Revoking brings the code back.</translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Не удалось прочитать список доверенных устройств: %1</source>
        <translation>Could not read the list of trusted devices: %1</translation>
    </message>
    <message>
        <source>Телефон</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>Компьютер</source>
        <translation>Computer</translation>
    </message>
    <message>
        <source>Переименовать</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>Отозвать</source>
        <translation>Revoke</translation>
    </message>
    <message>
        <source>Не удалось переименовать «%1»</source>
        <translation>Could not rename “%1”</translation>
    </message>
    <message>
        <source>Не удалось отозвать «%1»</source>
        <translation>Could not revoke “%1”</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Новое имя</source>
        <translation>New name</translation>
    </message>
    <message>
        <source>Отозвать доверие?</source>
        <translation>Revoke trust?</translation>
    </message>
    <message>
        <source>Устройство «%1» больше не сможет подключаться без повторного ввода кода.</source>
        <translation>The device “%1” will no longer be able to connect without entering the code again.</translation>
    </message>
</context>
<context>
    <name>velto::app::UpdateDialogs</name>
    <message>
        <source>Не удалось загрузить обновление: %1</source>
        <translation>Could not download the update: %1</translation>
    </message>
    <message>
        <source>Не удалось загрузить обновление: архив слишком большой</source>
        <translation>Could not download the update: the archive is too large</translation>
    </message>
    <message>
        <source>Обновление отклонено: подпись архива не прошла проверку. Ничего не изменено.</source>
        <translation>Update refused: the archive&apos;s signature did not verify. Nothing was changed.</translation>
    </message>
    <message>
        <source>Эта установка Velto не обновляется сама</source>
        <translation>This installation of Velto does not update itself</translation>
    </message>
    <message>
        <source>Velto не обновляет себя там, где файлы могут менять другие пользователи: %1</source>
        <translation>Velto does not update itself where other users can change its files: %1</translation>
    </message>
    <message>
        <source>Velto не обновляет себя в папке другого пользователя: %1</source>
        <translation>Velto does not update itself in another user&apos;s folder: %1</translation>
    </message>
    <message>
        <source>Нет права записи в папку с Velto: %1</source>
        <translation>No permission to write to Velto&apos;s folder: %1</translation>
    </message>
    <message>
        <source>Не удалось запустить установку: %1</source>
        <translation>Could not start the installation: %1</translation>
    </message>
    <message>
        <source>Адрес архива открыт в браузере.</source>
        <translation>The archive&apos;s address was opened in the browser.</translation>
    </message>
    <message>
        <source>описание не подписано ключом выпуска</source>
        <translation>the description is not signed with the release key</translation>
    </message>
    <message>
        <source>описание старше уже полученного</source>
        <translation>the description is older than the one already received</translation>
    </message>
    <message>
        <source>архив предлагается не по https</source>
        <translation>the archive is not offered over https</translation>
    </message>
    <message>
        <source>Обновление отклонено: %1</source>
        <translation>Update refused: %1</translation>
    </message>
</context>
<context>
    <name>velto::app::UpdateProgressDialog</name>
    <message>
        <source>Загрузка обновления</source>
        <translation>Downloading the update</translation>
    </message>
    <message>
        <source>Подготовка…</source>
        <translation>Preparing…</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>%1%</source>
        <comment>download progress</comment>
        <translation>%1%</translation>
    </message>
    <message>
        <source>Обновление не установлено</source>
        <translation>Update not installed</translation>
    </message>
</context>
<context>
    <name>velto::app::UpdatePrompt</name>
    <message>
        <source>Обновление %1</source>
        <translation>Update %1</translation>
    </message>
    <message>
        <source>Доступна новая версия Velto.</source>
        <translation>A new version of Velto is available.</translation>
    </message>
    <message>
        <source>Позже</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>Обновить</source>
        <translation>Update</translation>
    </message>
</context>
</TS>
