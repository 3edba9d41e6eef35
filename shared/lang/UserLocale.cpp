/*
 * Converts between POSIX locale names and Windows LCIDs through one static table that both
 * directions scan from the start, so the earliest matching entry always wins. lcidForLocale strips
 * the codeset and modifier, normalizes case and separator, then tries an exact name match and,
 * failing that, the first entry of the same language. localeForLcid is the reverse scan.
 * userDefaultLcid feeds the first non-empty locale variable through lcidForLocale.
 */
#include "shared/lang/UserLocale.h"

#include <QByteArray>
#include <QtGlobal>

namespace tn::lang {

namespace {

// One table row; a name may occur in more than one row (es_ES has 1034 and 3082), and only the
// earliest row is ever returned for it.
struct LocaleLcid {
    const char* name; // language_TERRITORY
    int32_t lcid;
};

// Windows locale identifiers by POSIX locale name, in ascending LCID order. Where a name has several LCIDs
// (scripts or sort orders), the first, lowest one stands for it.
// clang-format off
const LocaleLcid kTable[] = {
    {"ar_SA", 1025}, {"bg_BG", 1026}, {"ca_ES", 1027}, {"zh_TW", 1028}, {"cs_CZ", 1029}, {"da_DK", 1030},
    {"de_DE", 1031}, {"el_GR", 1032}, {"en_US", 1033}, {"es_ES", 1034}, {"fi_FI", 1035}, {"fr_FR", 1036},
    {"he_IL", 1037}, {"hu_HU", 1038}, {"is_IS", 1039}, {"it_IT", 1040}, {"ja_JP", 1041}, {"ko_KR", 1042},
    {"nl_NL", 1043}, {"nb_NO", 1044}, {"pl_PL", 1045}, {"pt_BR", 1046}, {"rm_CH", 1047}, {"ro_RO", 1048},
    {"ru_RU", 1049}, {"hr_HR", 1050}, {"sk_SK", 1051}, {"sq_AL", 1052}, {"sv_SE", 1053}, {"th_TH", 1054},
    {"tr_TR", 1055}, {"ur_PK", 1056}, {"id_ID", 1057}, {"uk_UA", 1058}, {"be_BY", 1059}, {"sl_SI", 1060},
    {"et_EE", 1061}, {"lv_LV", 1062}, {"lt_LT", 1063}, {"tg_TJ", 1064}, {"fa_IR", 1065}, {"vi_VN", 1066},
    {"hy_AM", 1067}, {"az_AZ", 1068}, {"eu_ES", 1069}, {"wen_DE", 1070}, {"mk_MK", 1071}, {"tn_ZA", 1074},
    {"xh_ZA", 1076}, {"zu_ZA", 1077}, {"af_ZA", 1078}, {"ka_GE", 1079}, {"fo_FO", 1080}, {"hi_IN", 1081},
    {"mt_MT", 1082}, {"se_NO", 1083}, {"ms_MY", 1086}, {"kk_KZ", 1087}, {"ky_KG", 1088}, {"sw_KE", 1089},
    {"tk_TM", 1090}, {"uz_UZ", 1091}, {"tt_RU", 1092}, {"bn_IN", 1093}, {"pa_IN", 1094}, {"gu_IN", 1095},
    {"or_IN", 1096}, {"ta_IN", 1097}, {"te_IN", 1098}, {"kn_IN", 1099}, {"ml_IN", 1100}, {"as_IN", 1101},
    {"mr_IN", 1102}, {"sa_IN", 1103}, {"mn_MN", 1104}, {"bo_CN", 1105}, {"cy_GB", 1106}, {"kh_KH", 1107},
    {"lo_LA", 1108}, {"gl_ES", 1110}, {"kok_IN", 1111}, {"syr_SY", 1114}, {"si_LK", 1115}, {"iu_CA", 1117},
    {"am_ET", 1118}, {"ne_NP", 1121}, {"fy_NL", 1122}, {"ps_AF", 1123}, {"fil_PH", 1124}, {"div_MV", 1125},
    {"ha_NG", 1128}, {"yo_NG", 1130}, {"quz_BO", 1131}, {"ns_ZA", 1132}, {"ba_RU", 1133}, {"lb_LU", 1134},
    {"kl_GL", 1135}, {"ii_CN", 1144}, {"arn_CL", 1146}, {"moh_CA", 1148}, {"br_FR", 1150}, {"ug_CN", 1152},
    {"mi_NZ", 1153}, {"oc_FR", 1154}, {"co_FR", 1155}, {"gsw_FR", 1156}, {"sah_RU", 1157}, {"qut_GT", 1158},
    {"rw_RW", 1159}, {"wo_SN", 1160}, {"gbz_AF", 1164}, {"ar_IQ", 2049}, {"zh_CN", 2052}, {"de_CH", 2055},
    {"en_GB", 2057}, {"es_MX", 2058}, {"fr_BE", 2060}, {"it_CH", 2064}, {"nl_BE", 2067}, {"nn_NO", 2068},
    {"pt_PT", 2070}, {"sr_SP", 2074}, {"sv_FI", 2077}, {"ur_IN", 2080}, {"az_AZ", 2092}, {"dsb_DE", 2094},
    {"se_SE", 2107}, {"ga_IE", 2108}, {"ms_BN", 2110}, {"uz_UZ", 2115}, {"mn_CN", 2128}, {"bo_BT", 2129},
    {"iu_CA", 2141}, {"tmz_DZ", 2143}, {"quz_EC", 2155}, {"ar_EG", 3073}, {"zh_HK", 3076}, {"de_AT", 3079},
    {"en_AU", 3081}, {"es_ES", 3082}, {"fr_CA", 3084}, {"sr_SP", 3098}, {"se_FI", 3131}, {"quz_PE", 3179},
    {"ar_LY", 4097}, {"zh_SG", 4100}, {"de_LU", 4103}, {"en_CA", 4105}, {"es_GT", 4106}, {"fr_CH", 4108},
    {"hr_BA", 4122}, {"smj_NO", 4155}, {"ar_DZ", 5121}, {"zh_MO", 5124}, {"de_LI", 5127}, {"en_NZ", 5129},
    {"es_CR", 5130}, {"fr_LU", 5132}, {"bs_BA", 5146}, {"smj_SE", 5179}, {"ar_MA", 6145}, {"en_IE", 6153},
    {"es_PA", 6154}, {"fr_MC", 6156}, {"sr_BA", 6170}, {"sma_NO", 6203}, {"ar_TN", 7169}, {"en_ZA", 7177},
    {"es_DO", 7178}, {"sr_BA", 7194}, {"sma_SE", 7227}, {"ar_OM", 8193}, {"en_JA", 8201}, {"es_VE", 8202},
    {"bs_BA", 8218}, {"sms_FI", 8251}, {"ar_YE", 9217}, {"en_CB", 9225}, {"es_CO", 9226}, {"smn_FI", 9275},
    {"ar_SY", 10241}, {"en_BZ", 10249}, {"es_PE", 10250}, {"ar_JO", 11265}, {"en_TT", 11273}, {"es_AR", 11274},
    {"ar_LB", 12289}, {"en_ZW", 12297}, {"es_EC", 12298}, {"ar_KW", 13313}, {"en_PH", 13321}, {"es_CL", 13322},
    {"ar_AE", 14337}, {"es_UR", 14346}, {"ar_BH", 15361}, {"es_PY", 15370}, {"ar_QA", 16385}, {"en_IN", 16393},
    {"es_BO", 16394}, {"en_MY", 17417}, {"es_SV", 17418}, {"en_IN", 18441}, {"es_HN", 18442}, {"es_NI", 19466},
    {"es_PR", 20490}, {"es_US", 21514},
};
// clang-format on

} // namespace

// Example: "pt_BR.UTF-8" becomes "pt_BR" and gives 1046; "de-at" becomes language "de" and
// territory "AT" and gives 3079; "en_XX" has no exact row, so the prefix scan gives en_US, 1033.
int32_t lcidForLocale(const QString& locale) {
    // language[_territory][.codeset][@modifier]
    QString name = locale.section(u'@', 0, 0).section(u'.', 0, 0).trimmed();
    // Accepts hyphenated tags such as "pt-BR" by turning them into the underscore form the table
    // uses.
    name.replace(u'-', u'_');
    // "C.UTF-8" is cut to "C" before this test, so it also counts as US English.
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return kEnglishUS;
    // Case is normalized on both sides so "PT_br" still matches the table's "pt_BR"; a name
    // without '_' leaves the territory empty.
    const QString language = name.section(u'_', 0, 0).toLower();
    const QString territory = name.section(u'_', 1, 1).toUpper();
    // With no territory the exact scan finds nothing, because every table name holds '_', so a
    // bare "en" falls through to the language scan.
    const QByteArray full = (territory.isEmpty() ? language : language + u'_' + territory).toLatin1();
    for (const auto& e : kTable)
        if (full == e.name)
            return e.lcid;
    // An unknown territory: the language's first locale.
    const QByteArray prefix = language.toLatin1() + '_';
    // The prefix keeps its '_', so language "e" matches no row instead of the first "el_…" row.
    for (const auto& e : kTable)
        if (QByteArray(e.name).startsWith(prefix))
            return e.lcid;
    // Zero marks an unknown language; userDefaultLcid turns it into US English.
    return 0;
}

// Scans in table order and returns the row's name unchanged; several names never share an LCID in
// the scan's result because the first row with that number wins.
QString localeForLcid(int32_t lcid) {
    for (const auto& e : kTable)
        if (e.lcid == lcid)
            return QString::fromLatin1(e.name);
    return QString();
}

int32_t userDefaultLcid() {
    // The messages category decides which language the user reads, as for gettext.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // qEnvironmentVariable gives an empty string for an unset variable, so unset and
        // set-but-empty are skipped alike.
        const QString value = qEnvironmentVariable(variable);
        if (value.isEmpty())
            continue;
        const int32_t lcid = lcidForLocale(value);
        // The first non-empty variable decides even when it is unknown: LC_ALL="xx_YY" with
        // LANG="de_DE" gives 1033, not 1031, because LANG is never read.
        return lcid ? lcid : kEnglishUS;
    }
    return kEnglishUS;
}

} // namespace tn::lang
