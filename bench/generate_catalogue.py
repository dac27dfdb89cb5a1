#!/usr/bin/python3
"""Write a large, realistic GNU gettext PO catalogue for benchmarks.

The catalogue has a header with translator comments (bare "#" spacer lines
included); regular entries with translator comments, extracted comments,
reference lines holding several references, flags (fuzzy, c-format, both),
previous-text lines (#| msgid, #| msgid_plural), short, sentence-long and
paragraph-long texts with escapes (\\" \\\\ \\t) and embedded line breaks,
about 10% plural entries (three forms), untranslated entries, German, Russian,
CJK and emoji translations; and about 2% obsolete entries at the end, some with
#~| lines, some with an empty translation.  With --contexts F, about that
share of the regular entries has a message context (msgctxt); every msgid
(with its context) is unique.  Strings are wrapped the way GNU gettext writes them, so that
the input looks like a catalogue a real toolchain produced.

The same seed and entry count always give the same bytes.  GNU `msgfmt -c`
accepts the output: c-format entries carry the same directives in the msgid,
the msgid_plural and every msgstr, and a text ends with a line break exactly
when its translations do.

With --shape and --megabytes it writes instead a catalogue of one extreme shape, of
about that size, for the one-pass benchmarks: dense-comments (every message under six
extracted comments and four reference lines), tiny (a header and very many
one-word messages), continuation (every value in twelve continuation lines), or
huge-value (a header and one message whose translation is a single string of the
whole size on one line).

Usage: generate_catalogue.py --entries N [--seed S] [--contexts F] [--output FILE]
       generate_catalogue.py --shape SHAPE --megabytes M [--seed S] [--output FILE]
"""

import argparse
import random
import sys

PLURAL_FORMS = 3

WORDS_EN = (
    "file folder document window dialog setting option value name path user account "
    "password server connection network message error warning device printer image "
    "picture colour font size page line column row table record field list item entry "
    "project task job queue backup copy archive download upload update version release "
    "module plugin extension theme layout language keyboard mouse screen display sound "
    "volume channel signal source target format encoding filter search result match "
    "pattern rule group member role permission access token session cache buffer memory "
    "disk drive partition volume mount point link address host port protocol proxy "
    "certificate key signature request response timeout limit quota schedule calendar "
    "event reminder note comment tag label category report chart graph summary detail "
    "preview history bookmark shortcut toolbar menu panel tab frame border margin "
    "open close save load remove delete create rename move select clear reset restore "
    "apply cancel confirm enable disable start stop pause resume retry skip ignore "
    "install uninstall configure import export print scan send receive connect "
    "disconnect check verify validate compare merge split sort join convert compress "
    "extract encrypt decrypt sign upload synchronise refresh reload edit insert replace "
    "new old current default custom invalid missing unknown empty full hidden visible "
    "local remote public private shared temporary permanent available selected active "
    "inactive required optional automatic manual recent previous next first last all "
    "the a an of to in for with on at from by into over after before while during "
    "cannot could not should would will must may is are was were has have been be "
    "this that these those your our its their no any some every each more less"
).split()

WORDS_DE = (
    "Datei Ordner Dokument Fenster Dialog Einstellung Wert Name Pfad Benutzer Konto "
    "Passwort Verbindung Netzwerk Nachricht Fehler Warnung Gerät Drucker Bild Farbe "
    "Schriftgröße Seite Zeile Spalte Tabelle Eintrag Projekt Aufgabe Warteschlange "
    "Sicherung Größe Änderungen übernehmen öffnen schließen speichern löschen "
    "umbenennen verschieben auswählen zurücksetzen wiederherstellen bestätigen "
    "aktivieren deaktivieren fortsetzen überspringen ignorieren installieren "
    "exportieren drucken senden empfangen prüfen überprüfen vergleichen zusammenführen "
    "sortieren verschlüsseln Schlüssel Straße Maßeinheit Übersicht Verlauf Lesezeichen "
    "Tastenkürzel Werkzeugleiste Menü Rahmen Rand neu alt aktuell ungültig fehlend "
    "unbekannt leer voll versteckt sichtbar lokal entfernt öffentlich privat gemeinsam "
    "vorübergehend dauerhaft verfügbar ausgewählt erforderlich optional automatisch "
    "der die das ein eine von zu in für mit auf bei aus nach vor während kann nicht "
    "sollte wird muss ist sind war wurde hat haben dieser jene Ihr unser kein jeder"
).split()

WORDS_RU = (
    "файл папка документ окно диалог настройка значение имя путь пользователь учётная "
    "запись пароль сервер соединение сеть сообщение ошибка предупреждение устройство "
    "принтер изображение цвет шрифт размер страница строка столбец таблица запись поле "
    "список элемент проект задача очередь резервная копия архив загрузка обновление "
    "версия модуль расширение тема язык клавиатура экран звук громкость канал источник "
    "формат кодировка фильтр поиск результат шаблон правило группа доступ сеанс память "
    "диск раздел адрес порт сертификат ключ подпись запрос ответ ограничение событие "
    "открыть закрыть сохранить загрузить удалить создать переименовать переместить "
    "выбрать очистить сбросить восстановить применить отменить подтвердить включить "
    "отключить запустить остановить продолжить пропустить установить экспортировать "
    "печать отправить получить проверить сравнить объединить сортировать новый старый "
    "текущий неверный неизвестный пустой полный скрытый видимый локальный удалённый "
    "общий временный доступный выбранный обязательный автоматический не в на с по для "
    "из к от при после до можно нельзя должен будет был этот ваш наш каждый все ещё"
).split()

WORDS_CJK = (
    "ファイル フォルダー 文書 ウィンドウ 設定 値 名前 パス ユーザー パスワード サーバー 接続 "
    "ネットワーク メッセージ エラー 警告 デバイス 画像 色 フォント サイズ ページ 行 列 表 "
    "項目 プロジェクト 保存 開く 閉じる 削除 作成 変更 選択 適用 取り消し 確認 有効 無効 "
    "開始 停止 再試行 インストール 印刷 送信 受信 検索 結果 文件 文件夹 窗口 设置 用户 "
    "密码 服务器 网络 消息 错误 警告 设备 打印机 图像 颜色 字体 页面 项目 保存 打开 关闭 "
    "删除 创建 重命名 移动 选择 应用 取消 确认 启用 禁用 开始 停止 安装 导出 发送 接收 "
    "检查 比较 合并 排序 加密 签名 同步 刷新 编辑 插入 替换 新建 当前 默认 无效 未知 "
    "파일 폴더 설정 저장 열기 닫기 삭제 오류 경고 사용자 연결 네트워크"
).split()

EMOJI = (
    "🚀 ✅ ❌ 📁 📄 💾 🔒 🔑 ⚠️ 🎉 👍🏽 🙂 🔍 🗑️ 📦 🌍 🇩🇪 🇷🇺 🇯🇵 ⭐ 🔔 📎 🖨️ ⏳ 💡"
).split()

DIRECTIVES = ("%s", "%d", "%u", "%ld", "%zu", "%lu", "%.2f", "%5d", "%-10s", "%x", "%c")

SOURCE_DIRS = ("src", "src/ui", "src/core", "src/net", "lib", "lib/io", "plugins/export", "tools")
SOURCE_STEMS = ("main", "window", "dialog", "settings", "network", "storage", "import", "export",
                "printer", "session", "cache", "archive", "search", "report", "editor", "sync")
SOURCE_EXTS = (".c", ".cpp", ".h", ".ui", ".glade", ".py")

HEADER = """\
# Russian translation of the Orbisk Suite.
# Copyright (C) 2024 The Orbisk Suite authors
# This file is distributed under the same license as the orbisk-suite package.
#
# Ilva Marsk <ilva.marsk@example.org>, 2022, 2023.
# Tomas Werling <tomas@example.net>, 2024.
#
msgid ""
msgstr ""
"Project-Id-Version: orbisk-suite 4.2\\n"
"Report-Msgid-Bugs-To: https://bugs.example.org/orbisk\\n"
"POT-Creation-Date: 2024-03-01 12:00+0100\\n"
"PO-Revision-Date: 2024-03-09 18:30+0100\\n"
"Last-Translator: Tomas Werling <tomas@example.net>\\n"
"Language-Team: Russian <ru@li.example.org>\\n"
"Language: ru\\n"
"MIME-Version: 1.0\\n"
"Content-Type: text/plain; charset=UTF-8\\n"
"Content-Transfer-Encoding: 8bit\\n"
"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && "
"n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n"
"X-Generator: generate_catalogue.py\\n"

"""

# Content characters per quoted line, so that a line stays within 79 columns.
WRAP = 76


def escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t").replace("\n", "\\n")


def cut_long(segment, width):
    """Cuts an escaped segment without spaces into pieces of at most `width`
    characters, never between a backslash and the character it escapes."""
    pieces = []
    while len(segment) > width:
        cut = width
        backslashes = 0
        while backslashes < cut and segment[cut - 1 - backslashes] == "\\":
            backslashes += 1
        if backslashes % 2:
            cut -= 1
        pieces.append(segment[:cut])
        segment = segment[cut:]
    pieces.append(segment)
    return pieces


def wrap_escaped(segment, width):
    if len(segment) <= width:
        return [segment]
    lines = []
    current = ""
    for word in segment.split(" "):
        candidate = current + word + " "
        if len(candidate) <= width:
            current = candidate
            continue
        if current:
            lines.append(current)
        if len(word) + 1 > width:
            parts = cut_long(word + " ", width)
            lines.extend(parts[:-1])
            current = parts[-1]
        else:
            current = word + " "
    # The loop added a blank after the last word that the text does not have.
    current = current[:-1]
    if current:
        lines.append(current)
    return lines


def keyword_lines(out, prefix, keyword, text):
    """Appends `keyword "text"` in GNU's layout: one line when it fits and holds
    no inner line break, else an empty first string and one line per piece."""
    one = escape(text)
    if len(prefix) + len(keyword) + len(one) + 3 <= 79 and "\n" not in text[:-1]:
        out.append(f'{prefix}{keyword} "{one}"\n')
        return
    out.append(f'{prefix}{keyword} ""\n')
    segments = text.split("\n")
    last = len(segments) - 1
    for index, segment in enumerate(segments):
        if index < last:
            segment += "\n"
        elif not segment:
            break
        for piece in wrap_escaped(escape(segment), WRAP - len(prefix)):
            out.append(f'{prefix}"{piece}"\n')


class Generator:
    def __init__(self, seed, contexts=0.0):
        self.rng = random.Random(seed)
        self.contexts = contexts
        self.seen = set()
        rng = self.rng
        # Drawn from a pool: making every reference afresh took a fifth of the run.
        self.source_refs = [
            f"{rng.choice(SOURCE_DIRS)}/{rng.choice(SOURCE_STEMS)}{rng.choice(SOURCE_EXTS)}:{rng.randint(1, 4000)}"
            for _ in range(20000)
        ]

    # ---- texts -------------------------------------------------------------

    def english_sentence(self, count):
        words = self.rng.choices(WORDS_EN, k=count)
        words[0] = words[0].capitalize()
        return words

    def decorate(self, words, directives, quote, path, tab):
        """Puts the format directives (in order), a quoted word, a Windows path and
        a tab into a word list; translations get the same decorations."""
        rng = self.rng
        if quote and len(words) > 1:
            i = rng.randrange(1, len(words))
            words[i] = f'"{words[i]}"'
        if path:
            words.insert(rng.randrange(len(words) + 1), "C:\\Program Files\\Orbisk\\")
        if tab and len(words) > 1:
            i = rng.randrange(1, len(words))
            words[i] = "\t" + words[i]
        if directives:
            positions = sorted(rng.randrange(len(words) + 1) for _ in directives)
            for offset, (pos, directive) in enumerate(zip(positions, directives)):
                words.insert(pos + offset, directive)
        return words

    def translation_words(self, language, count):
        rng = self.rng
        if language == "de":
            words = rng.choices(WORDS_DE, k=count)
        elif language == "ru":
            words = rng.choices(WORDS_RU, k=count)
        else:
            words = rng.choices(WORDS_CJK, k=max(1, count * 2 // 3))
        if rng.random() < 0.12:
            words.insert(rng.randrange(len(words) + 1), rng.choice(EMOJI))
        if language != "cjk":
            words[0] = words[0][:1].upper() + words[0][1:]
        return words

    def shape(self):
        """Chooses the sentence structure that a msgid and its translations share."""
        rng = self.rng
        kind = rng.random()
        if kind < 0.55:
            sentences = [rng.randint(1, 6)]
            ends = [""]
        elif kind < 0.85:
            sentences = [rng.randint(6, 18)]
            ends = ["."]
        else:
            sentences = [rng.randint(8, 22) for _ in range(rng.randint(2, 6))]
            ends = ["."] * len(sentences)
        joins = []
        for _ in sentences[1:]:
            r = rng.random()
            joins.append("\n\n" if r < 0.08 else "\n" if r < 0.3 else " ")
        return {
            "sentences": sentences,
            "ends": ends,
            "joins": joins,
            "quote": rng.random() < 0.10,
            "path": rng.random() < 0.03,
            "tab": rng.random() < 0.02,
            "newline": rng.random() < 0.04,
        }

    def render(self, shape, directives, language):
        parts = []
        last = len(shape["sentences"]) - 1
        for index, (count, end) in enumerate(zip(shape["sentences"], shape["ends"])):
            if language == "en":
                words = self.english_sentence(count)
                if self.rng.random() < 0.02:
                    words.append(self.rng.choice(EMOJI))
            else:
                words = self.translation_words(language, count)
            # Decorations and directives go into the first sentence only, so that
            # every rendering of one shape has them in the same order.
            if index == 0:
                words = self.decorate(words, directives, shape["quote"], shape["path"], shape["tab"])
            separator = "" if language == "cjk" else " "
            sentence = separator.join(words)
            if end:
                sentence += "。" if language == "cjk" else end
            parts.append(sentence)
            if index < last:
                parts.append(shape["joins"][index])
        text = "".join(parts)
        if shape["newline"]:
            text += "\n"
        return text

    def unique(self, make):
        for _ in range(4):
            text = make()
            if text not in self.seen:
                self.seen.add(text)
                return text
        # A short text that kept colliding: make it unique with a counter, before
        # a final line break so that the msgstr still matches it.
        base = text[:-1] if text.endswith("\n") else text
        tail = text[len(base):]
        n = 2
        while f"{base} ({n}){tail}" in self.seen:
            n += 1
        text = f"{base} ({n}){tail}"
        self.seen.add(text)
        return text

    def previous(self, text):
        """An older version of a source text: one or two words changed."""
        words = text.split(" ")
        for _ in range(self.rng.randint(1, 2)):
            i = self.rng.randrange(len(words))
            if "%" not in words[i] and "\n" not in words[i]:
                words[i] = self.rng.choice(WORDS_EN)
        old = " ".join(words)
        return old if old != text else old + " again"

    # ---- comments ----------------------------------------------------------

    def references(self, out):
        rng = self.rng
        refs = rng.choices(self.source_refs, k=rng.choice((1, 1, 2, 2, 3, 4, 5, 7)))
        line = "#:"
        for ref in refs:
            if len(line) + 1 + len(ref) > 79 and line != "#:":
                out.append(line + "\n")
                line = "#:"
            line += " " + ref
        out.append(line + "\n")

    def comment_text(self, low, high):
        return " ".join(self.english_sentence(self.rng.randint(low, high))) + "."

    # ---- entries -----------------------------------------------------------

    def entry(self, out, obsolete):
        rng = self.rng
        prefix = "#~ " if obsolete else ""
        plural = rng.random() < 0.10
        c_format = rng.random() < (0.75 if plural else 0.25)
        directives = ()
        if c_format:
            if plural:
                directives = ("%d",) if rng.random() < 0.7 else ("%d", "%s")
            else:
                directives = tuple(rng.choice(DIRECTIVES) for _ in range(rng.randint(1, 3)))
        r = rng.random()
        language = "de" if r < 0.35 else "ru" if r < 0.70 else "cjk"
        shape = self.shape()
        msgid = self.unique(lambda: self.render(shape, directives, "en"))
        msgid_plural = None
        if plural:
            msgid_plural = self.render(shape, directives, "en")
        untranslated = rng.random() < (0.15 if obsolete else 0.06)
        fuzzy = not untranslated and rng.random() < (0.2 if obsolete else 0.08)

        if rng.random() < 0.15:
            out.append("# " + self.comment_text(4, 14) + "\n")
            if rng.random() < 0.2:
                out.append("#\n" if rng.random() < 0.3 else "# " + self.comment_text(3, 10) + "\n")
        if not obsolete:
            if rng.random() < 0.40:
                out.append("#. " + ("TRANSLATORS: " if rng.random() < 0.3 else "") + self.comment_text(4, 16) + "\n")
                if rng.random() < 0.25:
                    out.append("#. " + self.comment_text(4, 16) + "\n")
            if rng.random() < 0.90:
                for _ in range(1 if rng.random() < 0.85 else 2):
                    self.references(out)
        flags = []
        if fuzzy:
            flags.append("fuzzy")
        if c_format:
            flags.append("c-format")
        elif rng.random() < 0.01:
            flags.append("no-c-format")
        if flags:
            out.append("#, " + ", ".join(flags) + "\n")
        if fuzzy and rng.random() < (0.5 if obsolete else 0.7):
            hist = "#~| " if obsolete else "#| "
            keyword_lines(out, hist, "msgid", self.previous(msgid))
            if plural:
                keyword_lines(out, hist, "msgid_plural", self.previous(msgid_plural))

        # Drawn only when asked for, so that catalogues without contexts keep their bytes.
        if self.contexts and not obsolete and rng.random() < self.contexts:
            context = rng.choice(("menu", "button", "dialog title", "noun", "verb", "tooltip", "status bar"))
            keyword_lines(out, prefix, "msgctxt", context)
        keyword_lines(out, prefix, "msgid", msgid)
        if plural:
            keyword_lines(out, prefix, "msgid_plural", msgid_plural)
            for form in range(PLURAL_FORMS):
                text = "" if untranslated else self.render(shape, directives, language)
                keyword_lines(out, prefix, f"msgstr[{form}]", text)
        else:
            text = "" if untranslated else self.render(shape, directives, language)
            keyword_lines(out, prefix, "msgstr", text)
        out.append("\n")


def generate(entries, seed, stream, contexts=0.0):
    generator = Generator(seed, contexts)
    obsolete = round(entries * 0.02)
    stream.write(HEADER)
    out = []
    for index in range(entries):
        if len(out) > 50000:
            stream.write("".join(out))
            out.clear()
        generator.entry(out, obsolete=index >= entries - obsolete)
    # GNU's writer ends the file with the last entry's text, without a blank line.
    text = "".join(out)
    stream.write(text[:-1] if text.endswith("\n\n") else text)


SHAPES = ("dense-comments", "tiny", "continuation", "huge-value")


def generate_shape(shape, megabytes, seed, stream):
    rng = random.Random(seed)
    target = megabytes * 1000 * 1000
    stream.write(HEADER)
    written = len(HEADER.encode())
    if shape == "huge-value":
        word_bytes = " ".join(rng.choice(WORDS_EN) for _ in range(1000)).encode()
        stream.write('msgid "the one huge value"\nmsgstr "')
        while written < target:
            chunk = word_bytes.decode() + " "
            stream.write(chunk)
            written += len(chunk)
        stream.write('"\n')
        return
    out = []
    index = 0
    while written < target:
        index += 1
        words = lambda n: " ".join(rng.choice(WORDS_EN) for _ in range(n))
        if shape == "dense-comments":
            for k in range(6):
                out.append(f"#. {words(rng.randint(6, 12))}\n")
            for k in range(4):
                out.append(f"#: src/module{index % 97}/file{k}.c:{rng.randint(1, 9999)} "
                           f"src/module{index % 89}/other{k}.c:{rng.randint(1, 9999)}\n")
            out.append(f'msgid "{words(3)} {index}"\nmsgstr "{rng.choice(WORDS_DE)} {index}"\n\n')
        elif shape == "tiny":
            out.append(f'msgid "k{index}"\nmsgstr "v"\n\n')
        else:
            out.append(f'msgid ""\n')
            out.extend(f'"{words(8)} {index}.{k} "\n' for k in range(12))
            out.append('msgstr ""\n')
            out.extend(f'"{rng.choice(WORDS_DE)} {words(7)} {k} "\n' for k in range(12))
            out.append("\n")
        if len(out) > 2000:
            text = "".join(out)
            stream.write(text)
            written += len(text.encode())
            out.clear()
    stream.write("".join(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--entries", type=int, help="number of entries, header not counted")
    parser.add_argument("--shape", choices=SHAPES, help="one extreme shape instead of a realistic catalogue")
    parser.add_argument("--megabytes", type=int, help="with --shape: the size to reach, in MB")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    parser.add_argument("--contexts", type=float, default=0.0,
                        help="share of regular entries with a message context (default 0)")
    parser.add_argument("--output", "-o", help="output file (default: standard output)")
    args = parser.parse_args()
    if args.shape:
        if args.entries is not None or not args.megabytes or args.megabytes < 1:
            parser.error("--shape takes --megabytes (at least 1) instead of --entries")
        if args.output:
            with open(args.output, "w", encoding="utf-8", newline="\n") as stream:
                generate_shape(args.shape, args.megabytes, args.seed, stream)
        else:
            sys.stdout.reconfigure(encoding="utf-8", newline="\n")
            generate_shape(args.shape, args.megabytes, args.seed, sys.stdout)
        return
    if args.entries is None or args.entries < 1:
        parser.error("--entries must be at least 1")
    if not 0.0 <= args.contexts <= 1.0:
        parser.error("--contexts must be between 0 and 1")
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="\n") as stream:
            generate(args.entries, args.seed, stream, args.contexts)
    else:
        sys.stdout.reconfigure(encoding="utf-8", newline="\n")
        generate(args.entries, args.seed, sys.stdout, args.contexts)


if __name__ == "__main__":
    main()
