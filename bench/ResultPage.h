// Synthetic engine result pages for the benchmarks, in UTF-8 and GBK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sowmere::bench {

// About `bytes` of UTF-8 markup in the shape of an engine's result page: mostly ASCII markup
// with Chinese titles and abstracts.
inline std::string makeUtf8Page(std::size_t bytes) {
    std::string page = "<html><head><title>\xE7\x99\xBE\xE5\xBA\xA6</title></head><body>";
    int i = 0;
    while (page.size() < bytes) {
        page += "<div class=\"result c-container\" id=\"" + std::to_string(i++) +
                "\"><h3 class=\"t\"><a href=\"http://www.example.com/link?url=abcdef0123456789\">"
                "\xE4\xB8\xAD\xE6\x96\x87\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D</a></h3>"
                "<div class=\"c-abstract\">\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE6\xAE\xB5"
                "\xE6\x91\x98\xE8\xA6\x81 some english words too</div></div>\n";
    }
    return page;
}

// The two kinds of result page the engines serve.
enum class PageMix {
    // As a full result page really comes: mostly inline script, style and markup, 2-3 % of the
    // bytes Chinese.
    Real,
    // A lightweight or text-only page: mostly Chinese text between short tags.
    Dense,
};

// Deterministic pseudo-random numbers, so that every run draws the same pages.
class PageDice {
public:
    explicit PageDice(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t m_state;
};

// `count` Chinese characters drawn from the unified ideographs GBK holds, in UTF-8.
inline void appendChinese(std::string& out, PageDice& dice, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto cp = static_cast<char32_t>(0x4E00 + dice.next() % (0x9FA5 - 0x4E00 + 1));
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// About `bytes` of page body in the given mix, free of every engine marker.
inline std::string makeFiller(PageMix mix, std::size_t bytes, std::uint64_t seed = 1) {
    PageDice dice(seed);
    std::string out;
    out.reserve(bytes + 4096);
    int i = 0;
    while (out.size() < bytes) {
        if (mix == PageMix::Real) {
            // About 2 KB of script and markup around one short Chinese title and abstract.
            const std::string id = std::to_string(++i);
            out += "<script>!function(){var e=window.bds||{};e.comm=e.comm||{};e.comm.qid=\"" +
                   std::to_string(dice.next()) +
                   "\";e.comm.sid=\"36545_38642_38831_39027_39023_38958_38954_39009_38918\";"
                   "e.comm.tn=\"baiduhome_pg\";e.comm.ishome=0;function t(n){return "
                   "document.getElementById(n)}for(var o=0;o<24;o++){var r=t(\"c\"+o);r&&(r."
                   "style.display=\"block\")}}();</script>\n<style>.c-container{width:560px;"
                   "margin:0 0 14px;font-size:13px;line-height:22px}.c-abstract{color:#333;"
                   "word-break:break-all}.c-showurl{color:#008000;font-size:13px}.t a{color:"
                   "#2440b3;text-decoration:none}.t a:hover{text-decoration:underline}</style>\n"
                   "<div class=\"result c-container new-pmd\" id=\"" +
                   id +
                   "\" srcid=\"1599\" tpl=\"se_com_default\" data-click='{\"rsv_bdr\":\"0\","
                   "\"p5\":" +
                   id +
                   "}'><h3 class=\"t\"><a data-click='{\"F\":\"778317EA\",\"F1\":\"9D73F1E4\","
                   "\"F2\":\"4CA6DE6B\",\"F3\":\"54E5343F\",\"T\":\"1680000000\",\"y\":\"EFBF"
                   "F3FB\"}' href=\"http://www.baidu.com/link?url=" +
                   std::to_string(dice.next()) + std::to_string(dice.next()) +
                   "\" target=\"_blank\">";
            appendChinese(out, dice, 8);
            out +=
                "</a></h3><div class=\"c-abstract\"><span class=\" newTimeFactor_before_abs "
                "c-color-gray2 m\">2023-4-1&nbsp;</span>";
            appendChinese(out, dice, 10);
            out +=
                "</div><div class=\"f13 c-gap-top-xsmall se_st_footer\"><a target=\"_blank\" "
                "href=\"http://www.baidu.com/link?url=x\" class=\"c-showurl c-color-gray\" "
                "style=\"text-decoration:none;position:relative;\">www.example.com/</a>"
                "<div class=\"c-tools c-gap-left\" id=\"tools_" +
                std::to_string(dice.next()) +
                "\" data-tools='{\"title\":\"x\",\"url\":\"http://www.example.com/\"}'>"
                "<i class=\"c-icon f13\" ></i></div></div></div>\n"
                "<script>bds.comm.cur_disp_query=\"q\";bds.comm.sampleval=[];bds.comm."
                "newindex=\"1\";bds.comm.encTn=\"b2d9MXqSJGL5g1EsIy7Z3Ru6xSg4EXdGo5XSahs\";"
                "bds.comm.iaurl=[];bds.comm.curResNum=\"10\";bds.comm.rightResultExist=false"
                ";bds.comm.protectNum=0;bds.comm.zxlNum=0;bds.comm.pageNum=1;bds.comm."
                "pageSize=10;bds.comm.newindex=\"1\";bds.comm.isDebug=false;bds.comm.isH"
                "ttps=false;bds.comm.resTemplateName=\"baidu\";bds.comm.supportis=true;bds."
                "comm.isIE=false;bds.comm.jsver=\"1.9.15\";bds.comm.upn={browser:\"chrome\","
                "os:\"linux\",browsertype:\"chrome\"};bds.comm.ctx=\"4:1:0:0\";</script>\n";
        } else {
            // A result of the text-only page: a Chinese title and a long Chinese abstract.
            out += "<div class=\"r\"><a href=\"/link?u=" + std::to_string(++i) + "\">";
            appendChinese(out, dice, 12 + dice.next() % 8);
            out += "</a><p>";
            appendChinese(out, dice, 200 + dice.next() % 120);
            out += "\xEF\xBC\x8C";  // a full-width comma
            appendChinese(out, dice, 40);
            out += "\xE3\x80\x82</p></div>\n";  // a full stop
        }
    }
    return out;
}

// A Baidu result page for `keywordUtf8`: the result count near the top, the filler of the
// given mix, then the related-searches block of `related` near the end of the page. The
// recommended block is absent, as on most real pages.
inline std::string makeBaiduPage(std::string_view keywordUtf8,
                                 const std::vector<std::string>& related, const std::string& filler,
                                 std::uint64_t count) {
    std::string page;
    page.reserve(filler.size() + 8192);
    page +=
        "<!DOCTYPE html><html><head><meta http-equiv=\"content-type\" content=\"text/html;"
        "charset=utf-8\"><title>";
    page += keywordUtf8;
    page +=
        "_\xE7\x99\xBE\xE5\xBA\xA6\xE6\x90\x9C\xE7\xB4\xA2</title></head><body>\n"
        "<div class=\"nums\"><span class=\"nums_text\">"
        // 百度为您找到相关结果约
        "\xE7\x99\xBE\xE5\xBA\xA6\xE4\xB8\xBA\xE6\x82\xA8\xE6\x89\xBE\xE5\x88\xB0\xE7\x9B"
        "\xB8\xE5\x85\xB3\xE7\xBB\x93\xE6\x9E\x9C\xE7\xBA\xA6";
    page += std::to_string(count);
    page += "\xE4\xB8\xAA</span></div>\n";  // 个
    page += filler;
    // 相关搜索
    page +=
        "<div id=\"rs\"><div class=\"tt\">\xE7\x9B\xB8\xE5\x85\xB3\xE6\x90\x9C\xE7\xB4\xA2"
        "</div><table cellpadding=\"0\">";
    for (std::size_t i = 0; i < related.size(); ++i) {
        if (i % 3 == 0) page += "<tr>";
        page += "<th><a href=\"/s?wd=" + std::to_string(i) + "&rsf=" + std::to_string(i * 7) +
                "&rsp=" + std::to_string(i) + "\">" + related[i] + "</a></th>";
        if (i % 3 == 2 || i + 1 == related.size()) page += "</tr>\n";
    }
    page +=
        "</table></div>\n<div id=\"foot\"><span class=\"foot-links\"><a href=\"//help."
        "baidu.com/question\">help</a></span></div>\n<script>bds.comm.asyncStart=1;bds.se."
        "init();</script></body></html>\n";
    return page;
}

// The ten related searches shown for a keyword.
inline std::vector<std::string> relatedFor(std::string_view keywordUtf8) {
    static const char* const kSuffixes[] = {
        "\xE6\x8E\xA8\xE8\x8D\x90",              // 推荐
        "\xE4\xBB\xB7\xE6\xA0\xBC",              // 价格
        "\xE6\x8E\x92\xE8\xA1\x8C",              // 排行
        "\xE5\x85\xA5\xE9\x97\xA8",              // 入门
        "\xE5\x93\x81\xE7\x89\x8C",              // 品牌
        "\xE5\x9B\xBE\xE7\x89\x87",              // 图片
        "\xE6\x95\x99\xE7\xA8\x8B",              // 教程
        "\xE5\xA4\xA7\xE5\x85\xA8",              // 大全
        "\xE6\x80\x8E\xE4\xB9\x88\xE6\xA0\xB7",  // 怎么样
        "\xE5\x93\xAA\xE4\xB8\xAA\xE5\xA5\xBD",  // 哪个好
    };
    std::vector<std::string> out;
    for (const char* s : kSuffixes) out.push_back(std::string(keywordUtf8) + s);
    return out;
}

}  // namespace sowmere::bench
