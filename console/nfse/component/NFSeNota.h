#pragma once
// One NFS-e note as the NFS-e component holds it: the RPS the console fills before
// issuing, and what the city's note adds when it is read back (the answer of an issue,
// or a stored note loaded with LoadFromString). Plain values: amounts are Money, the
// rate and the computed ISS exact decimal text; nothing is rounded until the message
// is written (two fraction digits, halves away from zero).
#include "core/Money.h"

#include <QDateTime>
#include <QString>

// IdentificacaoRps.Tipo: 1 RPS, 2 mixed note, 3 coupon.
enum class RpsType { trRPS = 1, trNFConjugada = 2, trCupom = 3 };
// StatusRps: 1 normal, 2 cancelled.
enum class RpsStatus { srNormal = 1, srCancelado = 2 };
// Yes/no fields of the layout (OptanteSimplesNacional, IncentivoFiscal): 1 yes, 2 no.
enum class YesNo { snSim = 1, snNao = 2 };
// Servico.Valores.IssRetido: stRetencao is written as IssRetido 1, stNormal as 2.
enum class IssWithholding { stRetencao = 1, stNormal = 2 };
// RegimeEspecialTributacao; retNenhum leaves the element out.
enum class SpecialTaxRegime {
    retNenhum = 0,
    retMicroempresaMunicipal = 1,
    retEstimativa = 2,
    retSociedadeProfissionais = 3,
    retCooperativa = 4,
    retMicroempresarioIndividual = 5,
    retMicroempresarioEmpresaPP = 6,
};
// Servico.ExigibilidadeISS.
enum class IssExigibility {
    exiExigivel = 1,
    exiNaoIncidencia = 2,
    exiIsencao = 3,
    exiExportacao = 4,
    exiImunidade = 5,
    exiSuspensaDecisaoJudicial = 6,
    exiSuspensaProcessoAdministrativo = 7,
};
// NaturezaOperacao: kept on the note; the 2.03 layout has no element for it.
enum class OperationNature { no1 = 1, no2, no3, no4, no5, no6 };
// SituacaoNfse: the printed note shows the cancelled stamp for snCancelado.
enum class NoteState { snNormal, snCancelado };

struct TIdentificacaoRps {
    QString Numero;   // digits only, at most 15
    QString Serie;
    RpsType Tipo = RpsType::trRPS;
};

struct TValores {
    Money ValorServicos;
    Money ValorDeducoes;
    Money BaseCalculo;
    QString Aliquota;             // per cent, exact decimal text ("5", "2.5"); empty: none
    // Exact decimal text; empty: BaseCalculo × Aliquota / 100 computed when written.
    QString ValorIss;
    IssWithholding IssRetido = IssWithholding::stNormal;
    Money ValorLiquidoNfse;       // read back from the city's note
};

struct TDadosServico {
    TValores Valores;
    QString ItemListaServico;           // "01.07"
    QString CodigoCnae;                 // "620910000"
    QString CodigoTributacaoMunicipio;  // "010701"
    QString Discriminacao;              // CR LF between lines, as the service joins them
    QString CodigoMunicipio;            // IBGE code of the place of service
    int CodigoPais = 0;                 // 0: left out
    IssExigibility ExigibilidadeISS = IssExigibility::exiExigivel;
    int MunicipioIncidencia = 0;        // 0: left out
};

struct TEndereco {
    QString Endereco;
    QString Numero;
    QString Complemento;
    QString Bairro;
    QString CodigoMunicipio;  // IBGE code, 7 digits
    QString xMunicipio;       // city name: not part of the message, kept for the print
    QString UF;
    QString CEP;              // sent as its digits
};

struct TContato {
    QString Telefone;
    QString Email;
};

struct TIdentificacao {
    QString CpfCnpj;             // sent as its digits: 11 a CPF, 14 a CNPJ
    QString InscricaoMunicipal;
};

struct TPrestador {
    TIdentificacao IdentificacaoPrestador;
    // Read back from the city's note (PrestadorServico); the RPS sends only the identification.
    QString RazaoSocial;
    QString NomeFantasia;
    TEndereco Endereco;
    TContato Contato;
};

struct TTomador {
    TIdentificacao IdentificacaoTomador;
    QString RazaoSocial;
    TEndereco Endereco;
    TContato Contato;
};

struct TOrgaoGerador {
    QString CodigoMunicipio;
    QString Uf;
};

struct TNFSe {
    // The RPS.
    TIdentificacaoRps IdentificacaoRps;
    QDateTime DataEmissao;   // the RPS date (the layout sends the date only)
    QDateTime Competencia;
    RpsStatus StatusRps = RpsStatus::srNormal;
    OperationNature NaturezaOperacao = OperationNature::no1;
    YesNo OptanteSimplesNacional = YesNo::snNao;
    SpecialTaxRegime RegimeEspecialTributacao = SpecialTaxRegime::retNenhum;
    YesNo IncentivadorCultural = YesNo::snNao;  // written as IncentivoFiscal
    TDadosServico Servico;
    TPrestador Prestador;
    TTomador Tomador;

    // The city's note: filled by a successful issue or by LoadFromString of a CompNfse.
    QString Numero;               // note number
    QString CodigoVerificacao;
    QDateTime DataEmissaoNfse;    // moment the city issued it
    QString OutrasInformacoes;
    TOrgaoGerador OrgaoGerador;
    NoteState SituacaoNfse = NoteState::snNormal;  // snCancelado when the CompNfse holds a cancellation

    // The XML texts: the city's CompNfse as it came (empty until a note is authorised)
    // and the signed Rps element that was sent or loaded.
    QString XmlNfse;
    QString XmlRps;
};

// Exact decimal text ("4.9995", "-0.005", "5") to two fraction digits, halves away
// from zero ("5.00", "-0.01", "5.00"). Throws ValidationError for text that is no
// plain decimal number.
QString decimalTwoPlaces(const QString& exact);
// base × rate / 100 as exact decimal text, nothing rounded: 99.99 at "5" is "4.9995".
// Throws ValidationError when rate is no plain decimal number.
QString percentOf(Money base, const QString& rate);
